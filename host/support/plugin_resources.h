#pragma once
// Parsing of a plug-in's property list (PIPL) and terminology (AETE) blobs. Every length and
// count is checked against the blob; nothing is trusted.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/filter_api.h"

namespace huevane::host {

struct pipl_property {
    uint32 vendor = 0;
    uint32 key = 0;
    int32 id = 0;
    std::vector<std::uint8_t> data;  // `length` bytes, padding included
};

struct pipl_list {
    int16 version = 0;
    int32 reserved = 0;
    std::vector<pipl_property> properties;

    const pipl_property* find(uint32 key) const;
};

std::optional<pipl_list> parse_pipl(std::span<const std::uint8_t> bytes, std::string* error);

// The filter-relevant content of a PIPL, decoded. Absent properties leave their fields empty.
struct filter_case {
    uint8 input_handling = 0, output_handling = 0, flags1 = 0, flags2 = 0;
};
struct plugin_info {
    std::optional<uint32> kind;
    std::optional<std::string> menu_name;
    std::optional<std::string> category;
    std::optional<uint32> interface_version;
    std::optional<uint32> component_version;
    std::optional<std::string> component_name;
    std::optional<std::string> entry_point;  // from the x64 code property
    std::optional<uint32> mode_flags;        // first byte most significant (see mode_flag_bit)
    std::optional<int32> terminology_version;
    std::optional<uint32> terminology_class;
    std::optional<uint32> terminology_event;
    std::optional<int16> terminology_id;
    std::optional<std::string> unique_id;
    std::optional<std::string> enable_rule;
    std::optional<int32> max_width, max_height;
    std::optional<uint32> filter_layer_flags;
    std::vector<filter_case> filter_cases;
};

// Decodes the known properties; a malformed one gives an error.
std::optional<plugin_info> decode_plugin_info(const pipl_list& pipl, std::string* error);

struct aete_parameter {
    std::string name;
    uint32 key = 0;
    uint32 type = 0;
    std::string description;
    int16 flags = 0;
};
struct aete_event {
    std::string name, description;
    uint32 event_class = 0, event_id = 0;
    uint32 reply_type = 0;
    std::string reply_description;
    int16 reply_flags = 0;
    uint32 direct_type = 0;
    std::string direct_description;
    int16 direct_flags = 0;
    std::vector<aete_parameter> parameters;
};
struct aete_enumerator {
    std::string name;
    uint32 code = 0;
    std::string description;
};
struct aete_enumeration {
    uint32 type = 0;
    std::vector<aete_enumerator> enumerators;
};
struct aete_suite {
    std::string name, description;
    uint32 code = 0;
    int16 level = 0, version = 0;
    std::vector<aete_event> events;
    int16 class_count = 0, comparison_count = 0;
    std::vector<aete_enumeration> enumerations;
};
struct aete_list {
    int16 version = 0;
    uint8 major = 0, minor = 0;
    int16 language = 0, script = 0;
    std::vector<aete_suite> suites;
};

// Classes and comparisons are not supported (the host has no use for them): a suite that
// declares any is rejected.
std::optional<aete_list> parse_aete(std::span<const std::uint8_t> bytes, std::string* error);

// 'abcd' for printable codes, else 0x12345678.
std::string fourcc_text(uint32 code);

} // namespace huevane::host
