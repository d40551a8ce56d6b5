/*
 * Reads a plug-in's PIPL blob into raw keyed properties, decodes the known properties into
 * plugin_info, and reads an AETE blob into suites, events, parameters and enumerations. Each
 * parser walks its blob with byte_reader. Each check in this file reports failure by throwing
 * parse_error, which the public function catches and turns into a message prefixed with the blob's
 * name and an empty result, so no partial result escapes. The helpers in the unnamed namespace
 * read inside one property's data, and fourcc_text names keys in those messages.
 */
#include "host/support/plugin_resources.h"

#include <cstdio>

#include "host/resource_format.h"
#include "host/support/byte_reader.h"

namespace huevane::host {
namespace {

// The string ends at the first zero, which must lie inside data; any padding after it is ignored.
std::string cstring_in(std::span<const std::uint8_t> data, const char* what) {
    for (std::size_t i = 0; i < data.size(); ++i)
        if (data[i] == 0) return std::string(reinterpret_cast<const char*>(data.data()), i);
    throw parse_error(std::string(what) + ": string without its terminating zero");
}

// The first byte is the length, so a length of 5 needs at least 6 bytes.
std::string pstring_in(std::span<const std::uint8_t> data, const char* what) {
    if (data.empty() || std::size_t(data[0]) + 1 > data.size())
        throw parse_error(std::string(what) + ": length byte runs past the property");
    return std::string(reinterpret_cast<const char*>(data.data() + 1), data[0]);
}

// The bounds check comes before the subspan, so a short property gives a named error.
uint32 u32_in(std::span<const std::uint8_t> data, std::size_t at, const char* what) {
    if (data.size() < at + 4) throw parse_error(std::string(what) + ": property too short");
    byte_reader r(data.subspan(at, 4));
    return r.u32();
}

} // namespace

// A linear scan that returns the first match when a key repeats.
const pipl_property* pipl_list::find(uint32 key) const {
    for (const auto& p : properties)
        if (p.key == key) return &p;
    return nullptr;
}

std::optional<pipl_list> parse_pipl(std::span<const std::uint8_t> bytes, std::string* error) {
    try {
        byte_reader r(bytes);
        pipl_list out;
        out.version = r.i16();
        out.reserved = r.i32();
        int32 count = r.i32();
        if (count < 0) throw parse_error("negative property count");
        for (int32 i = 0; i < count; ++i) {
            pipl_property p;
            p.vendor = r.u32();
            p.key = r.u32();
            p.id = r.i32();
            int32 length = r.i32();
            if (length < 0) throw parse_error("negative length of property " + fourcc_text(p.key));
            // Because lengths are multiples of 4, each property's data keeps its padding bytes.
            if (length % 4 != 0) throw parse_error("length of property " + fourcc_text(p.key) + " not padded to 4");
            auto data = r.take(std::size_t(length));
            p.data.assign(data.begin(), data.end());
            // Properties are kept in blob order, duplicates included.
            out.properties.push_back(std::move(p));
        }
        // Bytes left after the declared count make the whole list invalid.
        if (!r.at_end()) throw parse_error(std::to_string(r.remaining()) + " bytes after the last property");
        return out;
    } catch (const parse_error& e) {
        if (error) *error = std::string("PIPL: ") + e.what();
        return std::nullopt;
    }
}

std::optional<plugin_info> decode_plugin_info(const pipl_list& pipl, std::string* error) {
    using namespace huevane::resources;
    try {
        plugin_info info;
        // A repeated key overwrites the earlier value of an optional field.
        for (const auto& p : pipl.properties) {
            std::span<const std::uint8_t> d(p.data);
            switch (p.key) {
            case k_prop_kind: info.kind = u32_in(d, 0, "kind"); break;
            case k_prop_name: info.menu_name = pstring_in(d, "name"); break;
            case k_prop_category: info.category = pstring_in(d, "catg"); break;
            case k_prop_version: info.interface_version = u32_in(d, 0, "vers"); break;
            case k_prop_component:
                info.component_version = u32_in(d, 0, "cmpt");
                // u32_in has already required 4 bytes, so subspan(4) stays in range.
                info.component_name = cstring_in(d.subspan(4), "cmpt");
                break;
            case k_prop_code_x64: info.entry_point = cstring_in(d, "8664"); break;
            case k_prop_mode: {
                if (d.size() < 2) throw parse_error("mode: property too short");
                // The first two bytes become bits 15 to 0 and the optional next two become bits 31
                // to 16: bytes 80 01 40 02 give 0x40028001.
                uint32 flags = (uint32(d[0]) << 8) | d[1];
                if (d.size() >= 4) flags |= (uint32(d[2]) << 24) | (uint32(d[3]) << 16);
                info.mode_flags = flags;
                break;
            }
            case k_prop_terminology: {
                // Reads 14 bytes (i32, u32, u32, i16) in order; the unique id is the C string that
                // follows them.
                byte_reader r(d);
                info.terminology_version = r.i32();
                info.terminology_class = r.u32();
                info.terminology_event = r.u32();
                info.terminology_id = r.i16();
                info.unique_id = cstring_in(d.subspan(r.position()), "hstm");
                break;
            }
            case k_prop_enable: info.enable_rule = cstring_in(d, "enbl"); break;
            case k_prop_max_size: {
                byte_reader r(d);
                info.max_width = r.i32();
                info.max_height = r.i32();
                break;
            }
            case k_prop_filter_layers: info.filter_layer_flags = u32_in(d, 0, "flly"); break;
            case k_prop_filter_cases:
                // 28 bytes hold 7 cases of 4 bytes each; a repeated property appends 7 more cases
                // instead of replacing them.
                if (d.size() < 28) throw parse_error("fici: property too short");
                for (std::size_t i = 0; i < 7; ++i)
                    info.filter_cases.push_back({d[i * 4], d[i * 4 + 1], d[i * 4 + 2], d[i * 4 + 3]});
                break;
            // Properties with other keys stay in pipl but are not decoded.
            default: break;
            }
        }
        return info;
    } catch (const parse_error& e) {
        if (error) *error = std::string("PIPL: ") + e.what();
        return std::nullopt;
    }
}

std::optional<aete_list> parse_aete(std::span<const std::uint8_t> bytes, std::string* error) {
    try {
        byte_reader r(bytes);
        aete_list out;
        out.version = r.i16();
        out.major = r.u8();
        out.minor = r.u8();
        out.language = r.i16();
        out.script = r.i16();
        int16 suites = r.i16();
        // Every count is checked for a negative value before its loop, so a bad count gives a
        // named error.
        if (suites < 0) throw parse_error("negative suite count");
        for (int16 s = 0; s < suites; ++s) {
            aete_suite suite;
            suite.name = r.pstring();
            suite.description = r.pstring();
            suite.code = r.u32();
            suite.level = r.i16();
            suite.version = r.i16();
            int16 events = r.i16();
            if (events < 0) throw parse_error("negative event count");
            for (int16 e = 0; e < events; ++e) {
                aete_event ev;
                ev.name = r.pstring();
                ev.description = r.pstring();
                ev.event_class = r.u32();
                ev.event_id = r.u32();
                ev.reply_type = r.u32();
                ev.reply_description = r.pstring();
                ev.reply_flags = r.i16();
                ev.direct_type = r.u32();
                ev.direct_description = r.pstring();
                ev.direct_flags = r.i16();
                int16 params = r.i16();
                if (params < 0) throw parse_error("negative parameter count");
                for (int16 p = 0; p < params; ++p) {
                    aete_parameter par;
                    par.name = r.pstring();
                    par.key = r.u32();
                    par.type = r.u32();
                    par.description = r.pstring();
                    par.flags = r.i16();
                    ev.parameters.push_back(std::move(par));
                }
                suite.events.push_back(std::move(ev));
            }
            suite.class_count = r.i16();
            suite.comparison_count = r.i16();
            // The parser has no code that reads class or comparison records, so any nonzero count
            // is refused; otherwise the enumeration fields would be read from the wrong bytes.
            if (suite.class_count != 0 || suite.comparison_count != 0)
                throw parse_error("classes and comparisons are not supported");
            int16 enums = r.i16();
            if (enums < 0) throw parse_error("negative enumeration count");
            for (int16 n = 0; n < enums; ++n) {
                aete_enumeration en;
                en.type = r.u32();
                int16 count = r.i16();
                if (count < 0) throw parse_error("negative enumerator count");
                for (int16 k = 0; k < count; ++k) {
                    aete_enumerator item;
                    item.name = r.pstring();
                    item.code = r.u32();
                    item.description = r.pstring();
                    en.enumerators.push_back(std::move(item));
                }
                suite.enumerations.push_back(std::move(en));
            }
            out.suites.push_back(std::move(suite));
        }
        // Trailing bytes after the last suite are refused, as in parse_pipl.
        if (!r.at_end()) throw parse_error(std::to_string(r.remaining()) + " bytes after the last suite");
        return out;
    } catch (const parse_error& e) {
        if (error) *error = std::string("AETE: ") + e.what();
        return std::nullopt;
    }
}

std::string fourcc_text(uint32 code) {
    std::string s;
    // Reads the code from its most significant byte down.
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto c = static_cast<char>((code >> shift) & 0xFF);
        // A byte outside 0x21 to 0x7E, or a quote or backslash, switches to hex; a space is
        // allowed after the first character, so 'ab  ' stays as text but a code that starts with a
        // space does not.
        if (c < 0x21 || c > 0x7E || c == '\'' || c == '\\') {
            if (!(c == ' ' && shift < 24)) {
                char buf[16];
                // The hex form shows the whole code, not only the byte that failed.
                std::snprintf(buf, sizeof buf, "0x%08X", code);
                return buf;
            }
        }
        s.push_back(c);
    }
    return "'" + s + "'";
}

} // namespace huevane::host
