#pragma once
// The host's model of a scripting descriptor and of an action descriptor (the same thing:
// an ordered list of keyed values), and the text form in which the host keeps them in its
// state folder and in descriptor handles:
//
//   huevane-descriptor 1
//   'wrp0' TEXT "AAEC\x00..."
//   'ClrS' enum 'ClrS' 'hsp0'
//   'kSmS' bool true
//   'kHuS' doub 0x1p-3
//   'cnt ' long -5
//
// Codes are 'abcd' (printable, no quote or backslash) or 0x12345678; strings escape '"',
// '\' and bytes outside ' '..'~' as \xHH; floats are C hexadecimal floats (exact).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/filter_api.h"

namespace huevane::host {

struct descriptor_item {
    uint32 key = 0;
    DescType type = typeChar;
    std::string text;          // typeChar; for typeFloat, the written text when it lies past a
                               // double's range (read as an infinity)
    double number = 0.0;       // typeFloat
    int32 integer = 0;         // typeInteger
    bool flag = false;         // typeBoolean
    uint32 enum_type = 0;      // typeEnumerated
    uint32 enum_value = 0;
};

// A key that a descriptor's text gives more than once: the lines that give it, from 1. The
// last one's value is the descriptor's.
struct repeated_key {
    uint32 key = 0;
    std::vector<int> lines;
};

struct descriptor {
    std::vector<descriptor_item> items;
    std::vector<repeated_key> repeated;  // filled by parse_descriptor

    const descriptor_item* find(uint32 key) const;
    // Replaces the value of an existing key in place, else appends.
    void put(descriptor_item item);
};

std::string serialize_descriptor(const descriptor& d);
std::optional<descriptor> parse_descriptor(std::string_view text, std::string* error);

// One line for a person per key given more than once ("the action gives the key 'kHuS' twice,
// in lines 4 and 40; ..."); a text of thousands of repeated keys names the first few and
// counts the rest.
std::vector<std::string> repeated_key_lines(const descriptor& d);

} // namespace huevane::host
