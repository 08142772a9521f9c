// A vocabulary of the tools' files and reports: a table of {value, word} rows, each value spelt
// once. The word of a value and the row of a word are looked up here, for every table alike.
#pragma once

#include <stddef.h>

#include <string_view>

namespace json_fields {

template <class Value>
struct Word {
    Value value;
    const char *word;
};

// The word of value's row, or none where the table has no row for it.
template <class Value, size_t N>
const char *wordOf(const Word<Value> (&table)[N], Value value, const char *none) {
    for (const Word<Value> &row : table)
        if (row.value == value) return row.word;
    return none;
}

// The row that spells word, or null.
template <class Value, size_t N>
const Word<Value> *rowOf(const Word<Value> (&table)[N], std::string_view word) {
    for (const Word<Value> &row : table)
        if (word == row.word) return &row;
    return nullptr;
}

}  // namespace json_fields
