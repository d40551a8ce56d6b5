// The helpers other tests lean on: a fault here would let those tests pass whatever they check.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

using huevane::test::function_name_in;

// Lines a person reads must not name a function of ours. What names one is found wherever it
// stands in the text; the plain words, paths, times and addresses of real messages are not.
TEST(FunctionNameIn, FindsOurFunctionNamesAndNothingInPlainLines) {
    struct name_case {
        const char* text;
        const char* found;  // "": nothing
    };
    const name_case cases[] = {
        // A qualified name, wherever it stands.
        {"Foo::bar: the file could not be read", "Foo::"},
        {"warning: fenk::gl::shader::load failed", "fenk::"},
        {"error: the grade (huevane::grade) was not saved", "(huevane::"},
        // A CamelCase or snake_case word right before a colon, at the start of a line or
        // after a blank or an opening bracket or quote.
        {"ReadScriptParameters: no parameters", "ReadScriptParameters:"},
        {"load_settings: cannot open", "load_settings:"},
        {"warning: the layout\nsave_settings_file: nothing written", "save_settings_file:"},
        {"the editor stopped in draw_grid: out of memory", "draw_grid:"},
        {"the editor stopped (DrawGrid: out of memory)", "DrawGrid:"},
        {"'load_settings': no such file", ""},
        {"'load_settings: no such file'", "load_settings:"},
        // Plain lines.
        {"", ""},
        {"warning: the file a.cube: the table has 17 rows, not 16", ""},
        {"error: the image /tmp/in.png cannot be read (No such file or directory)", ""},
        {"Error: nothing to do", ""},
        {"the run started at 12:30 and ended at 12:31:05", ""},
        {"see https://example.com:8080/grade_files/read_me for more", ""},
        {"the settings in /tmp/t-aBcDeF/load_settings: are kept", ""},
        {"the file my_photo.png: cannot be read", ""},
        {"warning: the file photo_2024.tif is not there", ""},
        {"Huevane v1.94: Starting", ""},
        {"C:\\Users\\name: no such folder", ""},
    };
    for (const name_case& c : cases) {
        EXPECT_EQ(function_name_in(c.text), c.found) << c.text;
    }
}

} // namespace
