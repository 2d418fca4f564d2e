/*
 * Converts between the byte strings the system gives as names and QStrings without losing a byte:
 * DecodeArgument turns each byte that starts no valid UTF-8 sequence into a lone surrogate, and
 * EncodeArgument, HoldsUndecodedBytes, Printable and JsonString all walk text back through
 * ForEachPiece, which yields code points and escaped bytes. QuotedName encodes a name to bytes,
 * splits them into pieces by the terminal's locale, and returns the name bare, in double quotes or
 * single-quoted with $'...' runs. The locale is read once into a static by TheLocale;
 * ReadNameLocaleFromEnvironment forces that read before the program's locale changes.
 */
#include "cli/names.h"

#include <langinfo.h>

#include <QList>
#include <array>
#include <cctype>
#include <clocale>
#include <cstring>
#include <cwctype>
#include <string>

#include "core/fs/paths.h"

namespace folioshear {
namespace {

// Byte XX is stored as U+DC00 + XX; IsEscape accepts only U+DC80 to U+DCFF, so byte 0x80 is U+DC80
// and byte 0xFF is U+DCFF.
constexpr char16_t kEscapeBase = 0xDC00;

bool IsEscape(char16_t unit) {
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

// Callers take a returned length of 0 to mean that no valid sequence starts at `at`; otherwise
// code holds the decoded character.
int ValidSequence(QByteArrayView bytes, qsizetype at, char32_t& code) {
    return Utf8SequenceAt(bytes, at, &code);
}

// Standard UTF-8 by range, for example U+00E9 gives 0xC3 0xA9; it never receives a surrogate,
// since ForEachPiece hands over pairs joined and lone surrogates as U+FFFD or bytes.
void AppendUtf8(QByteArray& out, char32_t code) {
    if (code < 0x80) {
        out.append(char(code));
    } else if (code < 0x800) {
        out.append(char(0xC0 | (code >> 6)));
        out.append(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.append(char(0xE0 | (code >> 12)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    } else {
        out.append(char(0xF0 | (code >> 18)));
        out.append(char(0x80 | ((code >> 12) & 0x3F)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    }
}

// Walks text as code points: a surrogate pair is one character, a lone escape is a byte.
// Other lone surrogates never come out of DecodeArgument; they are written as U+FFFD.
template <typename Character, typename Byte>
void ForEachPiece(QStringView text, Character character, Byte byte) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            character(QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            // Skips the low half that was just joined into the character.
            ++i;
        } else if (IsEscape(unit)) {
            byte(static_cast<unsigned char>(unit - kEscapeBase));
        } else if (QChar::isSurrogate(unit)) {
            // A lone high surrogate, or a low one below U+DC80, is no escaped byte, so it is
            // written as U+FFFD rather than as a surrogate in UTF-8.
            character(char32_t(0xFFFD));
        } else {
            character(char32_t(unit));
        }
    }
}

// C0 controls, DEL, and the C1 range 0x80 to 0x9F.
bool IsControl(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

}  // namespace

QString DecodeArgument(QByteArrayView bytes) {
    QString text;
    // Each byte yields at most one UTF-16 unit: a four-byte sequence yields two units, and every
    // other sequence yields one.
    text.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        char32_t code = 0;
        const int length = ValidSequence(bytes, at, code);
        if (length == 0) {
            // For example, a stray 0xFF becomes U+DCFF, which EncodeArgument writes back as 0xFF.
            text.append(QChar(char16_t(kEscapeBase + static_cast<unsigned char>(bytes[at]))));
            ++at;
            continue;
        }
        // Characters above U+FFFF take a pair, for example U+1F600 becomes D83D DE00.
        if (QChar::requiresSurrogates(code)) {
            text.append(QChar(QChar::highSurrogate(code)));
            text.append(QChar(QChar::lowSurrogate(code)));
        } else {
            text.append(QChar(char16_t(code)));
        }
        at += length;
    }
    return text;
}

QByteArray EncodeArgument(QStringView text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    ForEachPiece(
        text, [&](char32_t code) { AppendUtf8(bytes, code); },
        [&](unsigned char byte) { bytes.append(char(byte)); });
    return bytes;
}

bool HoldsUndecodedBytes(QStringView text) {
    bool found = false;
    ForEachPiece(
        text, [](char32_t) {}, [&](unsigned char) { found = true; });
    return found;
}

namespace {

// How the terminal's locale tells printable characters, read once from the environment
// before anything changes the program's locale (Qt turns a C locale into C.UTF-8).
struct NameLocale {
    // Stays true when no locale has been read, so bytes above ASCII are then decoded as UTF-8.
    bool utf8 = true;
    // For a locale of one byte a character: which bytes it prints.
    std::array<bool, 256> printable{};
};

NameLocale ReadLocale() {
    NameLocale locale;
    const char* codeset = nl_langinfo(CODESET);
    // Only these two exact spellings count as UTF-8; any other codeset name is treated as one byte
    // a character.
    locale.utf8 = codeset != nullptr &&
                  (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    // isprint is evaluated under the environment's LC_CTYPE, because TheLocale calls this between
    // its two setlocale calls.
    for (int byte = 0; byte < 256; ++byte) locale.printable[size_t(byte)] = std::isprint(byte) != 0;
    return locale;
}

NameLocale& TheLocale() {
    static NameLocale locale = [] {
        // The environment's locale, asked for without keeping it.
        const char* current = std::setlocale(LC_CTYPE, nullptr);
        // Copied because the string setlocale returns may be overwritten by the next setlocale
        // call.
        const std::string kept = current != nullptr ? current : "C";
        std::setlocale(LC_CTYPE, "");
        NameLocale read = ReadLocale();
        // Puts back the locale that was in force, so only the NameLocale keeps the environment's
        // view.
        std::setlocale(LC_CTYPE, kept.c_str());
        return read;
    }();
    return locale;
}

// A piece of a name as a shell reads it: one character, or one byte that must be written as
// an escape.
struct Piece {
    QByteArray bytes;
    char32_t code = 0;  // the character; 0 for a byte that is written as an escape
    bool printable = false;
};

QList<Piece> Pieces(const QByteArray& bytes) {
    const NameLocale& locale = TheLocale();
    QList<Piece> pieces;
    for (qsizetype at = 0; at < bytes.size();) {
        const unsigned char byte = static_cast<unsigned char>(bytes[at]);
        Piece piece;
        // In a one-byte locale every byte is its own piece and its printability comes from the
        // table; in UTF-8 only ASCII bytes are taken singly.
        if (byte < 0x80 || !locale.utf8) {
            piece.bytes = bytes.mid(at, 1);
            piece.code = byte;
            piece.printable =
                locale.utf8 ? std::iswprint(wint_t(byte)) != 0 : locale.printable[byte];
            ++at;
        } else {
            char32_t code = 0;
            const int length = ValidSequence(bytes, at, code);
            // A byte that starts no valid sequence keeps code 0 and printable false, so QuotedName
            // writes it as an octal escape.
            if (length == 0) {
                piece.bytes = bytes.mid(at, 1);
                ++at;
            } else {
                piece.bytes = bytes.mid(at, length);
                piece.code = code;
                piece.printable = std::iswprint(wint_t(code)) != 0;
                at += length;
            }
        }
        pieces.append(piece);
    }
    return pieces;
}

// The C escape a shell's $'...' has for a control character; 0 where it has none.
char NamedEscape(char32_t code) {
    switch (code) {
        case U'\a':
            return 'a';
        case U'\b':
            return 'b';
        case U'\f':
            return 'f';
        case U'\n':
            return 'n';
        case U'\r':
            return 'r';
        case U'\t':
            return 't';
        case U'\v':
            return 'v';
        default:
            return 0;
    }
}

// True when the shell would read this character of a bare name otherwise than as itself.
bool ShellSpecial(char32_t code, qsizetype at, qsizetype pieces) {
    switch (code) {
        case U'{':
        case U'}':
            // A brace alone is read by the shell as a reserved word; inside a longer name it stays
            // literal.
            return pieces == 1;
        case U'#':
        case U'~':
            // # starts a comment and ~ a home folder only at the start of a word; at is the
            // piece's index.
            return at == 0;
        case U' ':
        case U'!':
        case U'"':
        case U'$':
        case U'&':
        case U'(':
        case U')':
        case U'*':
        case U';':
        case U'<':
        case U'=':
        case U'>':
        case U'[':
        case U'^':
        case U'`':
        case U'|':
        case U'?':
        case U'\\':
        case U'\'':
            return true;
        default:
            return false;
    }
}

// True when a character can stand between double quotes as it is, as between single ones:
// a name of these and apostrophes reads better as "it's.tif" than as 'it'\''s.tif'.
bool PlainInDoubleQuotes(const Piece& piece, qsizetype at, qsizetype pieces) {
    // Code 0 marks an escaped byte, which needs $'...' and so cannot stand in double quotes.
    if (piece.code == 0 || !piece.printable) return false;
    if (piece.code >= 0x80) return true;
    const char32_t code = piece.code;
    if ((code >= U'0' && code <= U'9') || (code >= U'A' && code <= U'Z') ||
        (code >= U'a' && code <= U'z'))
        return true;
    switch (code) {
        case U'%':
        case U'+':
        case U',':
        case U'-':
        case U'.':
        case U'/':
        case U':':
        case U']':
        case U'_':
        case U'@':
        case U' ':
        case U'\'':
            return true;
        case U'#':
        case U'~':
            return at == 0;
        case U'{':
        case U'}':
            return pieces == 1;
        default:
            return false;
    }
}

}  // namespace

void ReadNameLocaleFromEnvironment() {
    TheLocale();
}

QString QuotedName(QStringView name) {
    const QByteArray bytes = EncodeArgument(name);
    const QList<Piece> pieces = Pieces(bytes);
    const qsizetype count = pieces.size();
    // An empty name is never bare: it comes out as '', the opening and closing quotes with nothing
    // between.
    bool bare = count > 0;
    for (qsizetype i = 0; i < count && bare; ++i) {
        const Piece& piece = pieces[i];
        bare = piece.printable && !ShellSpecial(piece.code, i, count);
    }
    if (bare) return name.toString();

    // In single quotes; each run of what cannot be shown as it is in $'...', a quote as \'.
    QByteArray quoted("'");
    bool escaping = false;
    bool apostrophe = false;
    bool allPlain = true;
    for (qsizetype i = 0; i < count; ++i) {
        const Piece& piece = pieces[i];
        allPlain = allPlain && PlainInDoubleQuotes(piece, i, count);
        if (piece.code == U'\'') {
            apostrophe = true;
            // Closes the single quotes, writes an escaped quote, and reopens them; any open $'...'
            // run ends with it.
            quoted.append("'\\''");
            escaping = false;
            continue;
        }
        if (!piece.printable) {
            // Closes the single quotes and opens $', so that a run of unprintable pieces shares
            // one $'...'.
            if (!escaping) quoted.append("'$'");
            escaping = true;
            const char named = NamedEscape(piece.code);
            if (named != 0) {
                quoted.append('\\').append(named);
                continue;
            }
            // Each byte as a three-digit octal escape, for example 0xFF as \377.
            for (const char c : piece.bytes) {
                const unsigned char byte = static_cast<unsigned char>(c);
                quoted.append('\\')
                    .append(char('0' + (byte >> 6)))
                    .append(char('0' + ((byte >> 3) & 7)))
                    .append(char('0' + (byte & 7)));
            }
            continue;
        }
        // Closes $' and reopens plain single quotes: new, a line break, line.tif give
        // 'new'$'\n''line.tif'.
        if (escaping) quoted.append("''");
        escaping = false;
        quoted.append(piece.bytes);
    }
    quoted.append('\'');
    // For example it's.tif is not bare, since the apostrophe is special, but every piece is plain,
    // so "it's.tif" is returned.
    if (apostrophe && allPlain) return u'"' + name.toString() + u'"';
    // The quoted bytes are decoded back so that name bytes copied in unchanged keep their escapes
    // in the QString.
    return DecodeArgument(quoted);
}

QString Printable(QStringView text) {
    QString shown;
    shown.reserve(text.size());
    // Controls and undecoded bytes each become one "?"; everything else is copied, with a pair
    // written back for characters above U+FFFF.
    ForEachPiece(
        text,
        [&](char32_t code) {
            if (IsControl(code)) {
                shown += u'?';
            } else if (QChar::requiresSurrogates(code)) {
                shown += QChar(QChar::highSurrogate(code));
                shown += QChar(QChar::lowSurrogate(code));
            } else {
                shown += QChar(char16_t(code));
            }
        },
        [&](unsigned char) { shown += u'?'; });
    return shown;
}

QByteArray JsonString(QStringView text) {
    static const char kHex[] = "0123456789abcdef";
    QByteArray json;
    json.reserve(text.size() + 2);
    json.append('"');
    ForEachPiece(
        text,
        [&](char32_t code) {
            switch (code) {
                case U'"':
                    json.append("\\\"");
                    return;
                case U'\\':
                    json.append("\\\\");
                    return;
                case U'\n':
                    json.append("\\n");
                    return;
                case U'\r':
                    json.append("\\r");
                    return;
                case U'\t':
                    json.append("\\t");
                    return;
                default:
                    break;
            }
            if (code < 0x20 || code == 0x7F) {
                json.append("\\u00");
                json.append(kHex[code >> 4]);
                json.append(kHex[code & 0xF]);
                return;
            }
            AppendUtf8(json, code);
        },
        [&](unsigned char byte) {
            json.append("\\udc");
            json.append(kHex[byte >> 4]);
            json.append(kHex[byte & 0xF]);
        });
    json.append('"');
    return json;
}

}  // namespace folioshear
