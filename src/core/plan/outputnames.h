#pragma once

// The names output files take: a pattern of text and fields ("{base}_{page:3}"), read once
// for the run and filled in for each output file. The name is without its extension; a '/'
// in it makes folders inside the output folder.

#include <QString>
#include <optional>
#include <vector>

namespace folioshear::plan {

// Today's names of single pages, and the names of groups of pages.
inline const QString kSinglePageNames = QStringLiteral("{base}_{page}");
inline const QString kGroupNames = QStringLiteral("{base}_{first}-{last}");

struct NamePart {
    enum class Kind { Text, Base, Page, First, Last, Number, Count, Barcode };
    Kind kind = Kind::Text;
    QString text;    // Text: the text itself
    int width = -1;  // digits padded to with zeros; -1: none; 0: as many as the page count has
};

// What one output file's name is made from.
struct OutputFacts {
    QString base;   // the input's name without its extension
    int first = 0;  // the group's first and last input page, in the group's order
    int last = 0;
    int number = 0;   // the output's number within its input, from 1
    int count = 0;    // the input's page count
    QString barcode;  // the code on the separator sheet that opens the document; may be empty
};

struct NamePattern {
    std::vector<NamePart> parts;
    // Holds a field that differs between two outputs of one input ({page}, {first},
    // {last}, {n}).
    bool tellsOutputsApart() const;
    // The name of one output file.
    QString Fill(const OutputFacts& facts) const;
};

// Reads a pattern: text, and fields {base}, {page}, {first}, {last}, {n}, {count}, each
// also as {field:W} (W digits, zeros in front; 0: the digits of the input's page count), and
// {barcode} (no width).
// Refuses an unknown field, a bad width, an unmatched brace, and a folder part that is
// empty, "." or ".." (a leading or doubled '/'); error gets the reason, naming the text.
std::optional<NamePattern> ParseNamePattern(const QString& text, QString* error);

// A separator's code as it goes into a name: every character that would end the name, make a
// folder or be unseen in a listing ('/', '\\', control characters) is '_', and a code that is
// "." or ".." is all '_'.
QString BarcodeForName(const QString& text);

// Whether a filled name stays inside the output folder as the pattern meant it: no empty
// part, no "." or "..", nothing that ends the name (NUL).
bool IsSoundOutputName(const QString& name);

}  // namespace folioshear::plan
