#include "cli/names.h"

namespace folioshear {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool IsEscape(char16_t unit) {
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

// The length of the valid UTF-8 sequence at bytes[at] (shortest form, no surrogates, at
// most U+10FFFF) and its code point; 0 when the byte there begins none.
int ValidSequence(QByteArrayView bytes, qsizetype at, char32_t& code) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    int length = 0;
    char32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (at + length > bytes.size()) return 0;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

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
            ++i;
        } else if (IsEscape(unit)) {
            byte(static_cast<unsigned char>(unit - kEscapeBase));
        } else if (QChar::isSurrogate(unit)) {
            character(char32_t(0xFFFD));
        } else {
            character(char32_t(unit));
        }
    }
}

bool IsControl(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// The $'...' form of one character or byte: C escapes where the shell has them, else octal.
void AppendEscaped(QString& out, unsigned char byte) {
    switch (byte) {
        case '\a':
            out += QStringLiteral("\\a");
            return;
        case '\b':
            out += QStringLiteral("\\b");
            return;
        case '\t':
            out += QStringLiteral("\\t");
            return;
        case '\n':
            out += QStringLiteral("\\n");
            return;
        case '\v':
            out += QStringLiteral("\\v");
            return;
        case '\f':
            out += QStringLiteral("\\f");
            return;
        case '\r':
            out += QStringLiteral("\\r");
            return;
        case 0x1B:
            out += QStringLiteral("\\E");
            return;
        default:
            break;
    }
    out += u'\\';
    out += QChar(u'0' + ((byte >> 6) & 7));
    out += QChar(u'0' + ((byte >> 3) & 7));
    out += QChar(u'0' + (byte & 7));
}

}  // namespace

QString DecodeArgument(QByteArrayView bytes) {
    QString text;
    text.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        char32_t code = 0;
        const int length = ValidSequence(bytes, at, code);
        if (length == 0) {
            text.append(QChar(char16_t(kEscapeBase + static_cast<unsigned char>(bytes[at]))));
            ++at;
            continue;
        }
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

bool NeedsQuoting(QStringView text) {
    bool needs = false;
    ForEachPiece(
        text, [&](char32_t code) { needs = needs || IsControl(code); },
        [&](unsigned char) { needs = true; });
    return needs;
}

QString QuotedName(QStringView name) {
    if (!NeedsQuoting(name)) return name.toString();
    QString quoted;
    quoted.reserve(name.size() + 8);
    enum class Piece { None, Plain, Escaped } open = Piece::None;
    const auto enter = [&](Piece piece) {
        if (open == piece) return;
        if (open != Piece::None) quoted += u'\'';
        quoted += piece == Piece::Escaped ? QStringLiteral("$'") : QStringLiteral("'");
        open = piece;
    };
    ForEachPiece(
        name,
        [&](char32_t code) {
            if (IsControl(code)) {
                enter(Piece::Escaped);
                QByteArray bytes;
                AppendUtf8(bytes, code);
                for (const char byte : std::as_const(bytes))
                    AppendEscaped(quoted, static_cast<unsigned char>(byte));
                return;
            }
            if (code == U'\'') {
                // Outside any quotes: a backslashed quote.
                if (open != Piece::None) quoted += u'\'';
                open = Piece::None;
                quoted += QStringLiteral("\\'");
                return;
            }
            enter(Piece::Plain);
            if (QChar::requiresSurrogates(code)) {
                quoted += QChar(QChar::highSurrogate(code));
                quoted += QChar(QChar::lowSurrogate(code));
            } else {
                quoted += QChar(char16_t(code));
            }
        },
        [&](unsigned char byte) {
            enter(Piece::Escaped);
            AppendEscaped(quoted, byte);
        });
    if (open != Piece::None) quoted += u'\'';
    return quoted;
}

QString Printable(QStringView text) {
    QString shown;
    shown.reserve(text.size());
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
