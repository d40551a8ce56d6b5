// The shared shader cache: one compile per distinct request, also under concurrent requests.
#include <GL/glew.h>

#include <atomic>
#include <deque>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "system/gl_context_state.h"
#include "system/resource_system.h"
#include "tests/system/common/system_test_util.h"

namespace fs = fenk::system;

namespace {

// Vertex shader that binds position to location 0 and uv to location 1; the attribute test below
// checks exactly these locations.
constexpr const char* vs_text = R"(#version 410
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
out vec2 tex_coords;
void main() { gl_Position = vec4(position, 0.0, 1.0); tex_coords = uv; }
)";

constexpr const char* fs_text = R"(#version 410
in vec2 tex_coords;
layout(location = 0) out vec4 frag_color;
void main() { frag_color = vec4(tex_coords, 0.0, 1.0); }
)";

// Every call with the defaults gives the same sources and desc label, yet the tests below still
// expect each round and each named request to get its own stored entry.
fs::shader_desc make_desc(const char* vs = vs_text, const char* fs = fs_text) {
    fs::shader_desc d;
    d.vertex.source = vs;
    d.fragment.source = fs;
    d.label = "test_program_shader";
    return d;
}

// Only a pointer to d is kept, and label is a raw C string, so both must stay alive until
// new_shader returns; the callers pass locals or the per-round descs for this reason.
fs::shader_request request_for(const fs::shader_desc& d, const char* label) {
    fs::shader_request r;
    r.label = label;
    r.desc = &d;
    return r;
}

// Hidden contexts made one after the other on this thread (making one loads GLEW's entry
// points), then handed to worker threads, each of which makes its own current.
std::vector<std::unique_ptr<fenk::gl::opengl_context>> make_contexts(int n) {
    std::vector<std::unique_ptr<fenk::gl::opengl_context>> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(huevane::test::make_current_context());
        // A GL context can be current on only one thread at a time, so each one is released here
        // before a worker thread makes it current.
        out.back()->done_current();
    }
    return out;
}

} // namespace

TEST(SystemShaderCache, ConcurrentRequestsCompileOnceAndEachContextLinksItsOwn) {
    constexpr int threads = 4;
    constexpr int rounds = 3;
    huevane::test::log_capture log;
    fs::resource_system resources;
    auto contexts = make_contexts(threads);
    // One desc per round, each used under its own label "round N", so every round is expected to
    // store once and then hit.
    std::vector<fs::shader_desc> descs(rounds, make_desc());
    // Both tables are indexed [round][thread]; each worker writes only its own cells and the main
    // thread reads them after join, so no lock is needed.
    std::vector<std::vector<fs::resource_handle>> got(rounds, std::vector<fs::resource_handle>(threads));
    std::vector<std::vector<unsigned>> programs(rounds, std::vector<unsigned>(threads));
    // std::latch can be neither copied nor moved; a deque builds each latch in place and never
    // relocates the ones already made.
    std::deque<std::latch> starts;
    for (int r = 0; r < rounds; ++r) {
        // Each latch opens only when all four workers have arrived, so the four requests of a
        // round race each other.
        starts.emplace_back(threads);
    }

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ASSERT_TRUE(contexts[static_cast<std::size_t>(t)]->push_current());
            for (int r = 0; r < rounds; ++r) {
                starts[static_cast<std::size_t>(r)].arrive_and_wait();
                const std::string label = "round " + std::to_string(r);
                // The desc and label stay alive for the whole call: descs outlives the threads,
                // and label lives until the end of this loop body.
                const auto h = resources.new_shader(request_for(descs[static_cast<std::size_t>(r)], label.c_str()));
                got[static_cast<std::size_t>(r)][static_cast<std::size_t>(t)] = h;
                // The program lookup runs under the context state's mutex, as in the attribute
                // test at the end of this file.
                const auto state = fs::current_gl_context();
                std::lock_guard lock(state->mutex);
                if (auto* p = resources.program_in_context(*state, h)) {
                    // glIsProgram checks the name against this thread's current context; anything
                    // else records 0, which fails the check further down.
                    programs[static_cast<std::size_t>(r)][static_cast<std::size_t>(t)] =
                        glIsProgram(p->program) == GL_TRUE ? p->program : 0u;
                }
            }
            contexts[static_cast<std::size_t>(t)]->pop_current();
        });
    }
    for (auto& w : workers) {
        w.join();
    }

    for (int r = 0; r < rounds; ++r) {
        const auto& handles = got[static_cast<std::size_t>(r)];
        ASSERT_NE(handles[0], 0u);
        for (int t = 0; t < threads; ++t) {
            EXPECT_EQ(handles[static_cast<std::size_t>(t)], handles[0]) << "round " << r;
            EXPECT_NE(programs[static_cast<std::size_t>(r)][static_cast<std::size_t>(t)], 0u)
                << "round " << r << " thread " << t << ": no usable program in its own context";
        }
        const std::string label = "round " + std::to_string(r);
        // With threads = 4: one thread stores, the other three hit, and the ref count rises with
        // each hit, so only the last hit reports refs=4.
        EXPECT_EQ(log.count("shared shader cache store '" + label + "'"), 1u);
        EXPECT_EQ(log.count("shared shader cache hit '" + label + "'"), static_cast<std::size_t>(threads - 1));
        EXPECT_EQ(log.count("shared shader cache hit '" + label + "' refs=" + std::to_string(threads)), 1u);
        // Each of the four requests holds one reference on the shared slot.
        EXPECT_EQ(resources.shader_slot(handles[0])->ref_count, threads);
    }
    // The first compile plus one link in each of the other contexts, per round.
    EXPECT_EQ(log.count("Linking program"), static_cast<std::size_t>(rounds * threads));
}

TEST(SystemShaderCache, CompileAndLinkFailuresGiveZeroAndAreNotCached) {
    huevane::test::log_capture log;
    auto ctx = huevane::test::make_current_context();
    fs::resource_system resources;
    // A fragment shader that cannot compile, so the request must return handle 0.
    const fs::shader_desc broken = make_desc(vs_text, "#version 410\nvoid main() { this is not glsl; }\n");
    EXPECT_EQ(resources.new_shader(request_for(broken, "broken")), 0u);
    EXPECT_EQ(resources.new_shader(request_for(broken, "broken")), 0u);
    // The failure is logged twice, so the second request compiled again instead of reusing the
    // first failure.
    EXPECT_EQ(log.count("shader::load_shader_string broken: fragment shader failed to compile"), 2u)
        << "a failed key must not stay cached";
    EXPECT_EQ(log.count("shared shader cache store 'broken'"), 0u);

    // declared_only is declared but never defined: each stage compiles, and only the link fails.
    const fs::shader_desc unlinked =
        make_desc(vs_text, "#version 410\nvec4 declared_only();\nlayout(location = 0) out vec4 c;\n"
                           "void main() { c = declared_only(); }\n");
    EXPECT_EQ(resources.new_shader(request_for(unlinked, "unlinked")), 0u);
    EXPECT_EQ(log.count("shader::load_shader_string unlinked: program failed to link"), 1u);

    // A request whose desc was never set is expected to fail before any compile.
    fs::shader_request missing;
    missing.label = "no desc";
    EXPECT_EQ(resources.new_shader(missing), 0u);
    EXPECT_EQ(log.count("resource_system::new_shader: missing sokol shader desc for 'no desc'"), 1u);
}

TEST(SystemShaderCache, FullPoolReleasesTheKeyAndWakesEveryWaiter) {
    constexpr int threads = 3;
    huevane::test::log_capture log;
    // The log check at the end shows the second argument as max_shaders=2, so the two requests
    // below fill the shader pool.
    fs::resource_system resources(16, 2);
    auto contexts = make_contexts(threads);
    ASSERT_TRUE(contexts[0]->push_current());
    const fs::shader_desc a = make_desc();
    const fs::shader_desc b = make_desc();
    ASSERT_NE(resources.new_shader(request_for(a, "a")), 0u);
    ASSERT_NE(resources.new_shader(request_for(b, "b")), 0u);
    // Released here so that worker 0 can make the same context current on its own thread.
    contexts[0]->pop_current();

    // Same sources as a and b, but a third entry; with the pool full, all three concurrent
    // requests for it are expected to get 0.
    const fs::shader_desc third = make_desc();
    std::latch start(threads);
    std::atomic<int> zeros{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            contexts[static_cast<std::size_t>(t)]->push_current();
            start.arrive_and_wait();
            if (resources.new_shader(request_for(third, "third")) == 0) {
                zeros++;
            }
            contexts[static_cast<std::size_t>(t)]->pop_current();
        });
    }
    for (auto& w : workers) {
        w.join();  // would hang if a waiter were not woken
    }
    EXPECT_EQ(zeros.load(), threads);
    // One allocation failure per thread: no request is left with a result it never tried to
    // allocate for.
    EXPECT_EQ(log.count("failed to allocate shader slot (max_shaders=2, label='third')"),
              static_cast<std::size_t>(threads));
}

TEST(SystemShaderCache, DefinesFollowTheVersionLineAndArePartOfTheKey) {
    huevane::test::log_capture log;
    auto ctx = huevane::test::make_current_context();
    fs::resource_system resources;
    // GLSL wants #version first: a define block in front of it would not compile.
    const fs::shader_desc d = make_desc(vs_text, "#version 410\nlayout(location = 0) out vec4 c;\n"
                                                 "void main() { c = vec4(GREEN_LEVEL); }\n");
    // defines holds name and value in adjacent entries: [0] is the macro name, [1] its value.
    auto with_define = [&](const char* value) {
        fs::shader_request r = request_for(d, "defined");
        r.defines[0] = "GREEN_LEVEL";
        r.defines[1] = value;
        return r;
    };
    const auto half = resources.new_shader(with_define("0.5"));
    ASSERT_NE(half, 0u);
    const auto one = resources.new_shader(with_define("1.0"));
    ASSERT_NE(one, 0u);
    // Different define values give different cache entries, while the same value again returns the
    // first handle.
    EXPECT_NE(half, one);
    EXPECT_EQ(resources.new_shader(with_define("0.5")), half);
    EXPECT_EQ(resources.shader_slot(half)->defines, (std::vector<std::string>{"GREEN_LEVEL", "0.5"}));
    // Without the define, GREEN_LEVEL is undefined in the fragment shader, so the compile fails
    // and returns 0.
    EXPECT_EQ(resources.new_shader(request_for(d, "no define")), 0u) << "the macro is undefined without it";
}

TEST(SystemShaderCache, AttributeLocationsAreCachedButUnknownNamesAreAskedAgain) {
    auto ctx = huevane::test::make_current_context();
    fs::resource_system resources;
    const fs::shader_desc d = make_desc();
    const auto h = resources.new_shader(request_for(d, "attributes"));
    const auto state = fs::current_gl_context();
    std::lock_guard lock(state->mutex);
    fs::context_program* p = resources.program_in_context(*state, h);
    ASSERT_NE(p, nullptr);
    // Locations come from the layout qualifiers in vs_text.
    EXPECT_EQ(fs::resource_system::attribute_location(*p, "uv"), 1);
    EXPECT_EQ(fs::resource_system::attribute_location(*p, "nope"), -1);
    EXPECT_EQ(fs::resource_system::attribute_location(*p, "position"), 0);
    // Names are cached in the order they are first asked: uv goes in entry 0, then position in
    // entry 1. "nope" is not stored, so entry 2 stays empty (location -1), and an unknown name is
    // looked up again each time it is asked.
    EXPECT_STREQ(p->attributes[0].name, "uv");
    EXPECT_STREQ(p->attributes[1].name, "position");
    EXPECT_EQ(p->attributes[2].location, -1);
    EXPECT_EQ(fs::resource_system::attribute_location(*p, "uv"), 1);
}
