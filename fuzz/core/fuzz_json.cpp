// JSON parser on arbitrary text: it must end, stay in bounds, and throw nothing but the
// number conversion errors. Its error lines go to stderr, which is muted for speed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/json.h"

using namespace fenk::core::utils;

namespace {

// Walks a document: copies, indexing and escaping on every node.
std::size_t walk(const json_value& v, int depth) {
    std::size_t n = 1;
    bool ok = false;
    (void)v.to_string(ok);
    if (v.kind() == json_kind::object) {
        for (const auto& [key, member] : v.as_object()) {
            (void)json_escape(key);
            if (!v.has_key(key)) __builtin_trap();
            n += walk(member, depth + 1);
        }
    } else if (v.kind() == json_kind::array) {
        for (const auto& element : v.as_array()) n += walk(element, depth + 1);
    }
    return n;
}

} // namespace

// The parser reports syntax errors on stderr; libFuzzer keeps its own output (and the
// sanitizers' reports) on a duplicate when asked to mute the target's stderr.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> args;
    static char mute[] = "-close_fd_mask=2";
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, mute);  // first, so a flag given by hand wins
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
    // Muted output need not cost a write per error line.
    std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        json_value v = json_value::load(text);
        const json_value copy = v;
        if (walk(copy, 0) != walk(v, 0)) __builtin_trap();
        v = copy;
        v["k"][3u] = copy;
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    // Every parser function from every position: none may read past the text.
    if (size <= 16) {
        for (std::size_t start = 0; start <= size; ++start) {
            for (auto* parse : {json_parse_object, json_parse_array, json_parse_string, json_parse_number,
                                json_parse_bool, json_parse_null}) {
                std::size_t pos = start;
                try {
                    (void)parse(text, pos);
                } catch (const std::invalid_argument&) {
                } catch (const std::out_of_range&) {
                }
            }
        }
    }
    return 0;
}
