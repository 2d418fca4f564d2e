/*
 * Turns a name pattern's text into a list of text and field parts, and fills those parts from one
 * output's facts to give its file name. ParseNamePattern refuses a bad pattern before any name is
 * made, so Fill never meets an unknown field. BarcodeForName cleans the one value that comes from
 * page content, and IsSoundOutputName checks a filled name against leaving the output folder.
 * Padding widths come from the parsed part or, for width 0, from the input's page count.
 */
#include "core/plan/outputnames.h"

#include <QStringList>

namespace folioshear::plan {
namespace {

// The widest padding a field takes: the digits of the largest page number.
constexpr int kMaxWidth = 10;

// Matches the text between the braces and before any ':' exactly, with case; anything else makes
// the parser refuse the field.
std::optional<NamePart::Kind> FieldKind(QStringView name) {
    if (name == u"base") return NamePart::Kind::Base;
    if (name == u"page") return NamePart::Kind::Page;
    if (name == u"first") return NamePart::Kind::First;
    if (name == u"last") return NamePart::Kind::Last;
    if (name == u"n") return NamePart::Kind::Number;
    if (name == u"count") return NamePart::Kind::Count;
    if (name == u"barcode") return NamePart::Kind::Barcode;
    return std::nullopt;
}

// Width 0 pads to the digits of the page count, never fewer than one: count 250 and value 7 give
// "007". A negative width gives a field width of 0, so no zeros. A value with more digits than the
// width is not cut.
QString Padded(int value, int width, int count) {
    const int digits = width == 0 ? int(QString::number(std::max(count, 1)).size()) : width;
    return QStringLiteral("%1").arg(value, width < 0 ? 0 : digits, 10, QChar(u'0'));
}

// Used on both the pattern and the filled name, so a leading, trailing or doubled '/' shows as an
// empty part.
bool IsSoundFolderPart(QStringView part) {
    return !part.isEmpty() && part != u"." && part != u"..";
}

}  // namespace

// Base and Count are the same for every output of one input, and a barcode may repeat, so only the
// page and number fields count.
bool NamePattern::tellsOutputsApart() const {
    for (const NamePart& part : parts) {
        switch (part.kind) {
            case NamePart::Kind::Page:
            case NamePart::Kind::First:
            case NamePart::Kind::Last:
            case NamePart::Kind::Number:
                return true;
            default:
                break;
        }
    }
    return false;
}

QString NamePattern::Fill(const OutputFacts& facts) const {
    QString name;
    for (const NamePart& part : parts) {
        switch (part.kind) {
            case NamePart::Kind::Text:
                name += part.text;
                break;
            case NamePart::Kind::Base:
                // rightJustified pads the base on the left with zeros and leaves a longer base
                // whole: "ab" with {base:4} gives "00ab". Width 0 takes the page count's digits,
                // as for numbers.
                name += part.width < 0
                            ? facts.base
                            : facts.base.rightJustified(
                                  part.width == 0 ? QString::number(std::max(facts.count, 1)).size()
                                                  : part.width,
                                  u'0');
                break;
            // {page} and {first} both give the group's first page; for single pages the two are
            // the same.
            case NamePart::Kind::Page:
            case NamePart::Kind::First:
                name += Padded(facts.first, part.width, facts.count);
                break;
            case NamePart::Kind::Last:
                name += Padded(facts.last, part.width, facts.count);
                break;
            case NamePart::Kind::Number:
                name += Padded(facts.number, part.width, facts.count);
                break;
            case NamePart::Kind::Count:
                name += Padded(facts.count, part.width, facts.count);
                break;
            case NamePart::Kind::Barcode:
                name += BarcodeForName(facts.barcode);
                break;
        }
    }
    return name;
}

std::optional<NamePattern> ParseNamePattern(const QString& text, QString* error) {
    const auto refuse = [&](const QString& why) -> std::optional<NamePattern> {
        if (error) *error = QStringLiteral("invalid name pattern '%1': %2").arg(text, why);
        return std::nullopt;
    };
    // The folder checks run on the raw text before any field is read; splitting on '/' also
    // catches a trailing '/', whose last part is empty.
    if (text.isEmpty()) return refuse(QStringLiteral("it is empty"));
    if (text.startsWith(u'/')) return refuse(QStringLiteral("a name cannot begin with '/'"));
    for (const QString& folder : text.split(u'/')) {
        if (!IsSoundFolderPart(folder)) {
            return refuse(folder.isEmpty()
                              ? QStringLiteral("an empty part between '/'")
                              : QStringLiteral("a part '%1' leaves its folder").arg(folder));
        }
    }
    NamePattern pattern;
    QString literal;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A '}' is only consumed as the end of a field found from its '{', so one met here has no
        // opener.
        if (c == u'}') return refuse(QStringLiteral("a '}' without its '{'"));
        if (c != u'{') {
            literal += c;
            continue;
        }
        // Fields do not nest: the next '}' closes the field, and a '{' before it means the first
        // '{' was never closed, as in "{ba{se}".
        const qsizetype close = text.indexOf(u'}', i + 1);
        const qsizetype nextOpen = text.indexOf(u'{', i + 1);
        if (close < 0 || (nextOpen >= 0 && nextOpen < close))
            return refuse(QStringLiteral("a '{' without its '}'"));
        // field keeps the braces for error texts. The name is the part before the first ':', so
        // "{page:3}" gives name "page" and width "3".
        const QString field = text.mid(i, close - i + 1);
        const QStringView inside = QStringView(text).mid(i + 1, close - i - 1);
        const qsizetype colon = inside.indexOf(u':');
        const QStringView name = colon < 0 ? inside : inside.left(colon);
        const std::optional<NamePart::Kind> kind = FieldKind(name);
        if (!kind) {
            return refuse(QStringLiteral("unknown field '%1' (known: {base}, {page}, {first}, "
                                         "{last}, {n}, {count}, {barcode})")
                              .arg(field));
        }
        NamePart part;
        part.kind = *kind;
        if (colon >= 0 && part.kind == NamePart::Kind::Barcode)
            return refuse(QStringLiteral("'%1' takes no width").arg(field));
        if (colon >= 0) {
            const QStringView width = inside.mid(colon + 1);
            // The width is one or two digits up to kMaxWidth, so "{page:}", "{page:007}" and
            // "{page:11}" are refused; zero is allowed and means the page count's digits.
            bool digitsOnly = !width.isEmpty() && width.size() <= 2;
            for (QChar d : width) digitsOnly = digitsOnly && d >= u'0' && d <= u'9';
            if (!digitsOnly || width.toInt() > kMaxWidth) {
                return refuse(
                    QStringLiteral("bad width in '%1' (0 to %2 digits)").arg(field).arg(kMaxWidth));
            }
            part.width = width.toInt();
        }
        // Text since the last field is flushed as one Text part before the field, so
        // "{base}_{page:3}" gives Base, Text "_", then Page with width 3.
        if (!literal.isEmpty()) {
            pattern.parts.push_back({NamePart::Kind::Text, literal, -1});
            literal.clear();
        }
        pattern.parts.push_back(part);
        // The loop's increment then moves past the '}'.
        i = close;
    }
    if (!literal.isEmpty()) pattern.parts.push_back({NamePart::Kind::Text, literal, -1});
    return pattern;
}

QString BarcodeForName(const QString& text) {
    QString name = text;
    for (QChar& c : name) {
        // Other_Control is the Unicode control class, which includes NUL, so no code can cut the
        // name short.
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control) c = u'_';
    }
    // fill keeps the length: "." becomes "_" and ".." becomes "__". An empty code stays empty.
    if (name == u"." || name == u"..") name.fill(u'_');
    return name;
}

bool IsSoundOutputName(const QString& name) {
    // Checks the filled name, since a field's value such as the base goes in unchanged and can
    // bring '/' or ".." that the pattern's own check never saw. An empty name splits into one
    // empty part and is refused.
    if (name.contains(QChar(u'\0'))) return false;
    if (name.startsWith(u'/')) return false;
    for (QStringView part : QStringView(name).split(u'/')) {
        if (!IsSoundFolderPart(part)) return false;
    }
    return true;
}

}  // namespace folioshear::plan
