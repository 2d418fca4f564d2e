#include "ui/startarguments.h"

#include <QDir>
#include <cstring>

#include "core/fs/paths.h"
#include "core/platform/posixfs.h"

namespace folioshear {
namespace {

// The options the toolkit reads from a program's command line, each with one dash or two:
// its core, its GUI, the X11 platform's and the widgets'. A value follows as the next word;
// where joined is true it may also follow "=".
struct ToolkitOption {
    const char* name;
    bool takesValue;
    bool joined;
};
constexpr ToolkitOption kToolkitOptions[] = {
    {"qmljsdebugger", true, true},
    {"platform", true, false},
    {"platformpluginpath", true, false},
    {"platformtheme", true, false},
    {"plugin", true, false},
    {"qwindowgeometry", true, false},
    {"qwindowtitle", true, false},
    {"qwindowicon", true, false},
    {"reverse", false, false},
    {"session", true, false},
    {"testability", false, false},
    {"geometry", true, false},
    {"title", true, false},
    {"icon", true, false},
    {"display", true, false},
    {"name", true, false},
    {"visual", true, false},
    {"nograb", false, false},
    {"dograb", false, false},
    {"style", true, true},
    {"stylesheet", true, true},
    {"widgetcount", false, false},
};

const ToolkitOption* FindToolkitOption(const QByteArray& name) {
    for (const ToolkitOption& option : kToolkitOptions) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

// A word of the command line inside a message: control characters and bytes that are not
// UTF-8 as "?", so that nothing printed acts on a terminal.
QString Printable(const QByteArray& word) {
    QString text = DecodeFileName(word);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x20 || (unit >= 0x7F && unit < 0xA0) || (unit >= 0xDC80 && unit <= 0xDCFF))
            text[i] = u'?';
    }
    return text;
}

WindowArguments Usage(WindowArguments arguments, const QString& text) {
    arguments.action = WindowArguments::Action::UsageError;
    arguments.usageError = text;
    return arguments;
}

}  // namespace

WindowArguments ReadWindowArguments(int argc, const char* const argv[]) {
    WindowArguments arguments;
    arguments.forToolkit.append(argc > 0 && argv[0] ? QByteArray(argv[0])
                                                    : QByteArrayLiteral("folioshear"));
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray word(argv[i]);
        if (optionsEnded || !word.startsWith('-') || word == "-") {
            arguments.files.append(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word == "--help" || word == "-h") {
            arguments.action = WindowArguments::Action::Help;
            return arguments;
        }
        if (word == "--version") {
            arguments.action = WindowArguments::Action::Version;
            return arguments;
        }
        const bool twoDashes = word.startsWith("--");
        const QByteArray body = word.mid(twoDashes ? 2 : 1);
        const qsizetype equals = body.indexOf('=');
        const QByteArray name = equals < 0 ? body : body.left(equals);
        if (twoDashes && equals >= 0 && (name == "help" || name == "version")) {
            return Usage(arguments, QStringLiteral("option '--%1' doesn't allow an argument")
                                        .arg(QString::fromLatin1(name)));
        }
        const ToolkitOption* option = FindToolkitOption(name);
        if (!option || (equals >= 0 && !option->joined)) {
            if (!twoDashes && word.size() == 2) {
                return Usage(arguments,
                             QStringLiteral("invalid option -- '%1'").arg(Printable(body)));
            }
            return Usage(arguments,
                         QStringLiteral("unrecognized option '%1'").arg(Printable(word)));
        }
        arguments.forToolkit.append(word);
        if (!option->takesValue || equals >= 0) continue;
        // The toolkit takes the next word as the value; "--" ends what it is shown.
        if (i + 1 >= argc || std::strcmp(argv[i + 1], "--") == 0) {
            return Usage(arguments,
                         QStringLiteral("option '%1' requires an argument").arg(Printable(word)));
        }
        arguments.forToolkit.append(QByteArray(argv[++i]));
    }
    return arguments;
}

QStringList FileRows(const QList<QByteArray>& files) {
    const QByteArray current = posix::CurrentFolder();
    QStringList rows;
    rows.reserve(files.size());
    for (const QByteArray& file : files) {
        if (file.isEmpty()) {
            rows.append(QString());
            continue;
        }
        const QByteArray full =
            file.startsWith('/') || current.isEmpty() ? file : current + '/' + file;
        // "." and ".." steps and doubled separators go, as in any absolute path the desktop
        // hands over.
        rows.append(QDir::cleanPath(DecodeFileName(full)));
    }
    return rows;
}

}  // namespace folioshear
