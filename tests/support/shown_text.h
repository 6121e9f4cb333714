#pragma once

#include "utils/ansi_parser.h"

#include <QList>
#include <QString>
#include <string>

class QTextDocument;

// One character of terminal text with its look, for comparing what a document shows with what the parser
// makes of the raw text. Line breaks carry no look of their own.
struct ShownCharacter {
    QChar character;
    AnsiStyle style;
    QString link; // the address a click opens; empty for plain text

    [[nodiscard]] bool operator==(const ShownCharacter& other) const = default;
};

// The characters of `document` as shown, its blocks joined by "\n".
QList<ShownCharacter> shownCharacters(const QTextDocument& document);
// The characters AnsiParser::parse makes of `text`.
QList<ShownCharacter> parsedCharacters(const QString& text);
// "" when both are equal; otherwise where they first differ, with some context.
std::string firstDifference(const QList<ShownCharacter>& shown, const QList<ShownCharacter>& expected);
