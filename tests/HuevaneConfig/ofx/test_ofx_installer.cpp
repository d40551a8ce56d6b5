// Installing and removing the OFX bundle against temporary folders. The elevation program is
// replaced by small shell scripts: one that runs the command it is given (as pkexec does after
// the user agrees), one that refuses (pkexec's exit code 126), and so on. The command is the
// built HuevaneConfig in its install helper mode.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>
#include <system_error>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "HuevaneConfig/ofx_installer.h"
#include "core/log.h"
#include "tests/HuevaneConfig/config_test_support.h"

namespace {
using namespace huevane::test;
namespace app = zem::config_app;
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A step hook that fails the nth time it is told of `step`, as a full disk would.
app::OfxSteps fail_at(app::OfxStep step, int nth = 1) {
    return [step, nth, seen = 0](app::OfxStep s, const std::string& path) mutable {
        if (s == step && ++seen == nth)
            throw fs::filesystem_error("write", path, std::make_error_code(std::errc::no_space_on_device));
    };
}

class ConfigOfxInstall : public ::testing::Test {
protected:
    void SetUp() override {
        root = make_temp_dir("ofx");
        program = root / "program";
        plugins = root / "OFX" / "Plugins";
        temp = root / "tmp";
        tools = root / "tools";
        fs::create_directories(program);
        fs::create_directories(temp);
        fs::create_directories(tools);
        // Nothing may be left here by an install.
        ::setenv("TMPDIR", temp.c_str(), 1);
        record = root / "elevation.txt";
        app::set_install_helper_program(HUEVANE_CONFIG_EXE);
    }

    // A bundle with a nested binary (executable) and a resource file.
    void make_bundle(const fs::path& dir) {
        const auto bin = dir / app::ofx_bundle_name / "Contents" / "Linux-x86-64";
        fs::create_directories(bin);
        fs::create_directories(dir / app::ofx_bundle_name / "Contents" / "Resources");
        write_text(bin / "HuevaneConnect.ofx", "new binary");
        fs::permissions(bin / "HuevaneConnect.ofx", fs::perms(0755));
        write_text(dir / app::ofx_bundle_name / "Contents" / "Resources" / "plugin.png", "png");
    }

    // An elevation stand-in: records its arguments, then runs `tail`.
    std::string fake_elevation(const std::string& name, const std::string& tail) {
        const auto path = tools / name;
        write_text(path, "#!/bin/sh\n"
                         "printf '%s\\n' \"$@\" > '" + record.string() + "'\n" +
                         tail + "\n");
        fs::permissions(path, fs::perms(0755));
        return path.string();
    }
    std::string runs_the_helper() { return fake_elevation("agree", "exec \"$@\""); }
    // pkexec when the person dismisses the password question: it says so and runs nothing.
    std::string dismissed() {
        return fake_elevation("dismiss",
                              "echo 'Error executing command as another user: Request dismissed' >&2\nexit 126");
    }

    // An installed bundle unlike the new one: other bytes and modes, a file the new one lacks,
    // a link.
    void make_old_bundle() {
        const auto bundle = installed();
        fs::create_directories(bundle / "Contents" / "Linux-x86-64");
        fs::create_directories(bundle / "Contents" / "Old");
        write_text(bundle / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx", "old binary");
        fs::permissions(bundle / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx", fs::perms(0700));
        write_text(bundle / "Contents" / "Old" / "only-in-the-old.txt", "old");
        fs::create_symlink("Linux-x86-64/HuevaneConnect.ofx", bundle / "Contents" / "link");
    }

    std::vector<std::string> temp_files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(temp)) names.push_back(e.path().filename().string());
        return names;
    }
    fs::path installed() const { return plugins / app::ofx_bundle_name; }
    std::string plugins_arg() const { return plugins.string() + "/"; }

    fs::path root, program, plugins, temp, tools, record;
};

TEST_F(ConfigOfxInstall, CopyDirectoryCopiesTheTreeAndKeepsModes) {
    make_bundle(program);
    const auto dst = root / "copy" / "deep" / "bundle";
    // A target file that exists without the executable bit gets the source's mode.
    fs::create_directories(dst / "Contents" / "Linux-x86-64");
    write_text(dst / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx", "old");
    fs::permissions(dst / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx", fs::perms(0644));

    ASSERT_TRUE(app::copy_directory((program / app::ofx_bundle_name).string(), dst.string()));
    EXPECT_EQ(read_text(dst / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx"), "new binary");
    EXPECT_EQ(mode_of(dst / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx"), 0755u);
    EXPECT_EQ(read_text(dst / "Contents" / "Resources" / "plugin.png"), "png");

    write_text(root / "plain-file", "x");
    EXPECT_FALSE(app::copy_directory((root / "plain-file").string(), (root / "c2").string()));
    EXPECT_FALSE(app::copy_directory((root / "missing").string(), (root / "c3").string()));
    EXPECT_FALSE(fs::exists(root / "c2"));
    EXPECT_FALSE(fs::exists(root / "c3"));
}

TEST_F(ConfigOfxInstall, InstallOverAnExistingBundleReplacesItWithoutElevation) {
    make_bundle(program);
    fs::create_directories(installed() / "Contents" / "Old");
    write_text(installed() / "Contents" / "Old" / "stale.txt", "stale");
    write_text(installed() / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx", "old binary");

    ASSERT_TRUE(app::install_ofx_plugin(program.string(), plugins_arg(), runs_the_helper()));
    EXPECT_FALSE(fs::exists(installed() / "Contents" / "Old"));
    EXPECT_EQ(read_text(installed() / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx"), "new binary");
    EXPECT_EQ(mode_of(installed() / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx"), 0755u);
    EXPECT_EQ(read_text(installed() / "Contents" / "Resources" / "plugin.png"), "png");
    // The direct route needs no elevation.
    EXPECT_FALSE(fs::exists(record));
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(ConfigOfxInstall, InstallCreatesTheMissingPluginsFolder) {
    make_bundle(program);
    ASSERT_TRUE(app::install_ofx_plugin(program.string(), plugins_arg(), runs_the_helper()));
    EXPECT_TRUE(fs::is_regular_file(installed() / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx"));
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(ConfigOfxInstall, DirectCopyFailureFallsBackToElevation) {
    make_bundle(program);
    // A file where the plug-ins folder belongs stops the direct copy; the stand-in for
    // pkexec clears it, as root could, and runs the helper.
    fs::create_directories(plugins.parent_path());
    write_text(plugins, "in the way");
    const auto elevation = fake_elevation("agree-and-clear", "rm -f '" + plugins.string() + "'\nexec \"$@\"");

    ASSERT_TRUE(app::install_ofx_plugin(program.string(), plugins_arg(), elevation));
    EXPECT_EQ(read_text(installed() / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx"), "new binary");
    EXPECT_EQ(mode_of(installed() / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx") & 0111u, 0111u);

    // pkexec was asked to run the program's own install helper with the two paths as arguments.
    const auto args = lines_of(read_text(record));
    EXPECT_EQ(args, (std::vector<std::string>{HUEVANE_CONFIG_EXE, "--install-ofx-bundle",
                                              (program / app::ofx_bundle_name).string(), plugins_arg()}));
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(ConfigOfxInstall, ElevatedOutcomes) {
    struct Case {
        const char* name;
        std::string tail;  // what the elevation stand-in does after recording
        bool expected;
    };
    const Case cases[] = {
        {"refused", "exit 126", false},
        {"not-authorised", "exit 127", false},
        {"helper-fails", "exit 1", false},
        {"success-without-bundle", "exit 0", false},  // code 0, but nothing installed
        {"killed", "kill -9 $$", false},
        {"agree", "exec \"$@\"", true},
    };
    make_bundle(program);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(plugins);
        fs::remove(record);
        const auto elevation = fake_elevation(c.name, c.tail);
        EXPECT_EQ(app::install_ofx_plugin_elevated(program.string(), plugins_arg(), app::ofx_bundle_name, elevation),
                  c.expected);
        EXPECT_TRUE(fs::exists(record)) << "the elevation program was not run";
        EXPECT_EQ(fs::exists(installed()), c.expected);
        EXPECT_TRUE(temp_files().empty()) << "a file was left behind";
    }
}

TEST_F(ConfigOfxInstall, MissingElevationProgramFailsAndLeavesNothing) {
    make_bundle(program);
    EXPECT_FALSE(app::install_ofx_plugin_elevated(program.string(), plugins_arg(), app::ofx_bundle_name,
                                                  (tools / "no-such-program").string()));
    EXPECT_TRUE(temp_files().empty());
    EXPECT_FALSE(fs::exists(installed()));
}

TEST_F(ConfigOfxInstall, MissingOrNonFolderSourceIsNotInstalled) {
    // Nothing next to the program: the direct copy fails, the elevated helper refuses too.
    EXPECT_FALSE(app::install_ofx_plugin(program.string(), plugins_arg(), runs_the_helper()));
    EXPECT_TRUE(fs::exists(record)) << "the elevated route runs after the direct copy failed";
    EXPECT_FALSE(fs::exists(installed()));
    EXPECT_TRUE(temp_files().empty());

    // A plain file named like the bundle is not installed in its place.
    fs::remove(record);
    write_text(program / app::ofx_bundle_name, "not a folder");
    EXPECT_FALSE(app::install_ofx_plugin(program.string(), plugins_arg(), runs_the_helper()));
    EXPECT_TRUE(fs::exists(record));
    EXPECT_FALSE(fs::exists(installed()));
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(ConfigOfxInstall, ASourceThatIsNotABundleKeepsTheInstalledOne) {
    make_bundle(program);
    ASSERT_TRUE(app::install_ofx_plugin(program.string(), plugins_arg(), runs_the_helper()));
    fs::remove_all(program / app::ofx_bundle_name);
    for (bool plain_file : {true, false}) {
        SCOPED_TRACE(plain_file ? "a plain file" : "nothing");
        if (plain_file) write_text(program / app::ofx_bundle_name, "not a folder");
        else fs::remove(program / app::ofx_bundle_name);
        EXPECT_FALSE(app::install_ofx_plugin(program.string(), plugins_arg(), runs_the_helper()));
        EXPECT_EQ(read_text(installed() / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx"), "new binary");
    }
}

TEST_F(ConfigOfxInstall, LinksAreCopiedAlikeOnBothRoutes) {
    make_bundle(program);
    const auto bundle = program / app::ofx_bundle_name;
    fs::create_symlink("Linux-x86-64/HuevaneConnect.ofx", bundle / "Contents" / "file-link");
    fs::create_symlink("Resources", bundle / "Contents" / "folder-link");
    fs::create_symlink("/nonexistent/target", bundle / "Contents" / "dangling-link");
    // The bundle itself reached through a link is followed on both routes.
    const auto linked_program = root / "linked";
    fs::create_directories(linked_program);
    fs::create_directory_symlink(bundle, linked_program / app::ofx_bundle_name);

    const auto direct = root / "direct";
    const auto elevated = root / "elevated";
    ASSERT_TRUE(app::install_ofx_plugin(linked_program.string(), direct.string() + "/", runs_the_helper()));
    EXPECT_FALSE(fs::exists(record)) << "the direct copy worked";
    ASSERT_TRUE(app::install_ofx_plugin_elevated(linked_program.string(), elevated.string() + "/",
                                                 app::ofx_bundle_name, runs_the_helper()));
    for (const auto& top : {direct, elevated}) {
        SCOPED_TRACE(top.string());
        const auto b = top / app::ofx_bundle_name;
        EXPECT_FALSE(fs::is_symlink(b));
        EXPECT_TRUE(fs::is_directory(b));
        EXPECT_EQ(fs::read_symlink(b / "Contents" / "file-link"), "Linux-x86-64/HuevaneConnect.ofx");
        EXPECT_EQ(fs::read_symlink(b / "Contents" / "folder-link"), "Resources");
        EXPECT_EQ(fs::read_symlink(b / "Contents" / "dangling-link"), "/nonexistent/target");
        EXPECT_EQ(read_text(b / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx"), "new binary");
        EXPECT_EQ(mode_of(b / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx") & 0111, 0111u);
    }
}

TEST_F(ConfigOfxInstall, PathsReachTheHelperOnlyAsArguments) {
    // Quotes, command substitutions, variables, globs, a leading dash and a line break in
    // every path: the helper must still copy exactly from the source to the destination.
    const std::string hostile = "-a \"b\" 'c' $(touch PWNED1) `touch PWNED2` $HOME ${IFS} * ; & | \\ \nd";
    program = root / ("program " + hostile);
    plugins = root / ("plug-ins " + hostile) / "Plugins";
    fs::create_directories(program);
    make_bundle(program);
    const std::string bundle = "Bundle " + hostile + ".ofx.bundle";
    fs::rename(program / app::ofx_bundle_name, program / bundle);

    ASSERT_TRUE(app::install_ofx_plugin_elevated(program.string(), plugins.string(), bundle, runs_the_helper()));
    EXPECT_EQ(read_text(plugins / bundle / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx"), "new binary");
    // Each path reached the helper whole, as one argument.
    std::string arguments = std::string(HUEVANE_CONFIG_EXE) + "\n--install-ofx-bundle\n" + (program / bundle).string() +
                            "\n" + plugins.string() + "\n";
    EXPECT_EQ(read_text(record), arguments);
    // Nothing else appeared: no substitution ran, no word split created other folders.
    EXPECT_EQ(names_in(plugins), std::vector<std::string>{bundle});
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const auto name = e.path().filename().string();
        EXPECT_TRUE(name != "PWNED1" && name != "PWNED2") << e.path();
    }
    EXPECT_FALSE(fs::exists("PWNED1"));
    EXPECT_FALSE(fs::exists("PWNED2"));
    // The source is untouched.
    EXPECT_EQ(read_text(program / bundle / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx"), "new binary");
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(ConfigOfxInstall, RemoveBundle) {
    make_bundle(plugins);
    ASSERT_TRUE(fs::exists(installed()));
    EXPECT_TRUE(app::remove_ofx_plugin(plugins_arg()));
    EXPECT_FALSE(fs::exists(installed()));
    EXPECT_TRUE(fs::exists(plugins));
    // Nothing to remove is no failure.
    EXPECT_TRUE(app::remove_ofx_plugin(plugins_arg()));
}

// Where the file system cannot exchange two names in one step (it answers EINVAL).
app::OfxSteps without_exchange(app::OfxSteps inner = {}) {
    return [inner](app::OfxStep s, const std::string& path) {
        if (inner) inner(s, path);
        if (s == app::OfxStep::swap_in_place)
            throw fs::filesystem_error("rename", path, std::make_error_code(std::errc::invalid_argument));
    };
}

// A step of the direct install that fails leaves the installed bundle exactly as it was and
// nothing else in the plug-ins folder; the person is told the step's failure in the system's
// words, then the elevation's outcome (dismissed here). Where names cannot be exchanged the old
// bundle is moved aside and back. Only a failure to delete the old bundle after the swap leaves
// the new one installed, with the old one kept aside.
TEST_F(ConfigOfxInstall, AFailureAtAnyStepOfTheDirectInstallLeavesTheInstalledBundleWhole) {
    struct Case {
        app::OfxStep step;
        int nth;  // the how-manieth time the step is told
        const char* said;
        bool exchange = true;
    };
    const Case cases[] = {
        {app::OfxStep::make_plugins_folder, 1, "Could not copy the OFX plugin into "},
        {app::OfxStep::make_work_folder, 1, "Could not copy the OFX plugin into "},
        {app::OfxStep::copy_file, 1, "Could not copy the OFX plugin into "},
        {app::OfxStep::copy_file, 2, "Could not copy the OFX plugin into "},
        {app::OfxStep::sync_new, 1, "Could not copy the OFX plugin into "},
        {app::OfxStep::swap_in_place, 1, "Could not replace the OFX plugin in "},
        {app::OfxStep::move_old_aside, 1, "Could not replace the OFX plugin in ", false},
        {app::OfxStep::move_new_in_place, 1, "Could not replace the OFX plugin in ", false},
    };
    make_bundle(program);
    const auto elevation = dismissed();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.step)) + " #" + std::to_string(c.nth) +
                     (c.exchange ? "" : " without exchange"));
        fs::remove_all(plugins);
        make_old_bundle();
        const auto before = contents_of(installed());
        std::string why;
        const auto steps = c.exchange ? fail_at(c.step, c.nth) : without_exchange(fail_at(c.step, c.nth));
        EXPECT_FALSE(app::install_ofx_plugin(program.string(), plugins_arg(), elevation, steps, &why));
        EXPECT_EQ(contents_of(installed()), before);
        EXPECT_EQ(names_in(plugins), std::vector<std::string>{app::ofx_bundle_name});
        EXPECT_EQ(why.rfind(c.said + plugins_arg() + ": No space left on device (", 0), 0u) << why;
        EXPECT_TRUE(ends_with(why, ")\nError executing command as another user: Request dismissed")) << why;
        EXPECT_TRUE(temp_files().empty());
    }

    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "deleting the old bundle" : "deleting the old bundle, without exchange");
        fs::remove_all(plugins);
        make_old_bundle();
        const auto old = contents_of(installed());
        const auto steps = exchange ? fail_at(app::OfxStep::delete_old) : without_exchange(fail_at(app::OfxStep::delete_old));
        EXPECT_TRUE(app::install_ofx_plugin(program.string(), plugins_arg(), elevation, steps));
        EXPECT_EQ(contents_of(installed()), contents_of(program / app::ofx_bundle_name));
        const auto names = names_in(plugins);
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0].rfind(std::string(".") + app::ofx_bundle_name + ".", 0), 0u) << names[0];
        EXPECT_EQ(contents_of(plugins / names[0] / (exchange ? "new" : "old")), old);
    }
}

// The steps an install takes: the installed bundle and the new one exchange their names in one
// step; without an installed one the new one is renamed into place; where the file system
// cannot exchange names, the old one is moved aside first. Each way ends with the new bundle
// alone.
TEST_F(ConfigOfxInstall, TheNewBundleTakesTheInstalledOnesPlaceInOneStep) {
    make_bundle(program);
    struct Case {
        const char* name;
        bool installed_before;
        bool exchange;
        std::vector<app::OfxStep> expected;
    };
    using S = app::OfxStep;
    const Case cases[] = {
        {"over an installed one", true, true, {S::swap_in_place, S::delete_old}},
        {"first install", false, true, {S::move_new_in_place, S::delete_old}},
        {"without exchange", true, false, {S::swap_in_place, S::move_old_aside, S::move_new_in_place, S::delete_old}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(plugins);
        if (c.installed_before) make_old_bundle();
        std::vector<S> taken;
        app::OfxSteps record_steps = [&taken](S s, const std::string&) {
            if (s != S::make_plugins_folder && s != S::make_work_folder && s != S::copy_file && s != S::sync_new)
                taken.push_back(s);
        };
        EXPECT_TRUE(app::install_ofx_plugin(program.string(), plugins_arg(), dismissed(),
                                            c.exchange ? record_steps : without_exchange(record_steps)));
        EXPECT_EQ(taken, c.expected);
        EXPECT_EQ(contents_of(installed()), contents_of(program / app::ofx_bundle_name));
        EXPECT_EQ(names_in(plugins), std::vector<std::string>{app::ofx_bundle_name});
    }
}

// The elevated helper makes the new bundle beside the installed one too: what fails (a
// dismissed password question, a file where the plug-ins folder belongs) leaves the installed
// bundle exactly as it was, and is told in the system's words.
TEST_F(ConfigOfxInstall, AFailureOfTheElevatedHelperLeavesTheInstalledBundleWhole) {
    make_bundle(program);
    struct Case {
        const char* name;
        std::function<std::string()> elevation;
        std::function<void()> before;
        std::function<std::string()> said;
    };
    const Case cases[] = {
        {"dismissed", [&] { return dismissed(); }, [] {},
         [] { return std::string("Error executing command as another user: Request dismissed"); }},
        {"plug-ins folder under a file", [&] { return runs_the_helper(); },
         [&] {
             fs::create_directories(root / "file");
             write_text(root / "file" / "plain", "x");
         },
         [&] { return "Could not copy the OFX plugin into " + (root / "file" / "plain" / "Plugins").string() + "/: "; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(plugins);
        make_old_bundle();
        c.before();
        const auto before = contents_of(installed());
        std::string why;
        const std::string dir = std::string(c.name) == "dismissed" ? plugins_arg()
                                                                   : (root / "file" / "plain" / "Plugins").string() + "/";
        EXPECT_FALSE(app::install_ofx_plugin_elevated(program.string(), dir, app::ofx_bundle_name, c.elevation(), &why));
        EXPECT_EQ(why.rfind(c.said(), 0), 0u) << why;
        EXPECT_EQ(contents_of(installed()), before);
        EXPECT_EQ(names_in(plugins), std::vector<std::string>{app::ofx_bundle_name});
        EXPECT_TRUE(temp_files().empty());
    }
}

// A removal moves the bundle aside before deleting it: when that cannot be done the bundle is
// as it was; once it is done the removal counts, and what could not be deleted is named.
TEST_F(ConfigOfxInstall, ARemovalIsAllOrNothing) {
    for (const auto step : {app::OfxStep::make_work_folder, app::OfxStep::move_old_aside}) {
        SCOPED_TRACE(static_cast<int>(step));
        fs::remove_all(plugins);
        make_old_bundle();
        const auto before = contents_of(installed());
        std::string why;
        EXPECT_FALSE(app::remove_ofx_plugin(plugins_arg(), fail_at(step), &why));
        EXPECT_EQ(contents_of(installed()), before);
        EXPECT_EQ(names_in(plugins), std::vector<std::string>{app::ofx_bundle_name});
        EXPECT_EQ(why.rfind("Could not remove the OFX plugin from " + plugins_arg() + ": No space left on device (", 0),
                  0u)
            << why;
    }

    SCOPED_TRACE("deleting");
    fs::remove_all(plugins);
    make_old_bundle();
    const auto before = contents_of(installed());
    std::string why;
    EXPECT_TRUE(app::remove_ofx_plugin(plugins_arg(), fail_at(app::OfxStep::delete_old), &why));
    EXPECT_FALSE(fs::exists(fs::symlink_status(installed())));
    const auto names = names_in(plugins);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(contents_of(plugins / names[0] / "old"), before);
    EXPECT_EQ(why.rfind("The OFX plugin is no longer installed, but its files in " + (plugins / names[0]).string() +
                            " could not all be deleted: No space left on device (",
                        0),
              0u)
        << why;
}

// From one file system to another (a small tmpfs of the test's own, in a mount namespace of
// its own): both routes install; a disk too small for the new bundle fails with its real
// reason on both and leaves the installed bundle whole.
TEST(ConfigOfxAcrossFileSystems, InstallsFromOneFileSystemIntoAnother) {
    const auto dir = make_temp_dir("across");
    fs::create_directories(dir / "disk");
    const auto r = run_child_on_small_disk({self_exe(), "--gtest_filter=ConfigOfxAcrossFileSystemsChild.Installs"},
                                           {"HUEVANE_OFX_ACROSS_DIR=" + dir.string()}, dir / "disk", 512u << 10);
    if (r.exit_code == 77) GTEST_SKIP() << "no file system of the test's own here (root only)";
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

TEST(ConfigOfxAcrossFileSystemsChild, Installs) {
    const char* dir_env = std::getenv("HUEVANE_OFX_ACROSS_DIR");
    if (!dir_env) GTEST_SKIP() << "runs as a child of ConfigOfxAcrossFileSystems.InstallsFromOneFileSystemIntoAnother";
    const fs::path dir = dir_env;
    const fs::path disk = dir / "disk";
    ::setenv("TMPDIR", dir.c_str(), 1);
    struct stat program_fs {}, disk_fs {};
    ASSERT_EQ(::stat(dir.c_str(), &program_fs), 0);
    ASSERT_EQ(::stat(disk.c_str(), &disk_fs), 0);
    ASSERT_NE(program_fs.st_dev, disk_fs.st_dev) << "the disk is no file system of its own";
    app::set_install_helper_program(HUEVANE_CONFIG_EXE);

    const auto source = dir / "program" / app::ofx_bundle_name;
    fs::create_directories(source / "Contents" / "Linux-x86-64");
    write_text(source / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx", std::string(100000, 'b'));
    fs::permissions(source / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx", fs::perms(0755));
    fs::create_symlink("Linux-x86-64", source / "Contents" / "link");
    // `env` runs the helper it is given, as pkexec does once the person agrees.
    ASSERT_TRUE(app::install_ofx_plugin((dir / "program").string(), (disk / "direct").string() + "/", "/bin/false"));
    ASSERT_TRUE(app::install_ofx_plugin_elevated((dir / "program").string(), (disk / "elevated").string() + "/",
                                                 app::ofx_bundle_name, "env"));
    for (const char* route : {"direct", "elevated"}) {
        SCOPED_TRACE(route);
        EXPECT_EQ(contents_of(disk / route / app::ofx_bundle_name), contents_of(source));
        EXPECT_EQ(names_in(disk / route), std::vector<std::string>{app::ofx_bundle_name});
    }

    // A new bundle larger than the disk; the installed one stays.
    fs::remove_all(disk / "direct");
    fs::remove_all(disk / "elevated");
    const auto installed = disk / "full" / app::ofx_bundle_name;
    fs::create_directories(installed / "Contents");
    write_text(installed / "Contents" / "old.txt", "old");
    const auto before = contents_of(installed);
    write_text(source / "Contents" / "large", std::string(1u << 20, 'x'));
    std::string why;
    EXPECT_FALSE(app::install_ofx_plugin((dir / "program").string(), (disk / "full").string() + "/", "env", {}, &why));
    EXPECT_EQ(contents_of(installed), before);
    EXPECT_EQ(names_in(disk / "full"), std::vector<std::string>{app::ofx_bundle_name});
    const auto lines = lines_of(why);
    ASSERT_EQ(lines.size(), 2u) << why;
    EXPECT_EQ(lines[0].rfind("Could not copy the OFX plugin into " + (disk / "full").string() +
                                 "/: No space left on device (",
                             0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("Could not copy the OFX plugin into " + (disk / "full").string() +
                                 "/: No space left on device (",
                             0),
              0u)
        << lines[1];
}

// Failures reach the console as one plain line each, the reason and the path; the library's
// own text, with its function names, is in the log file only. Played by a child process of
// this binary with the program's logging, which fails in each way of the table in turn.
struct failure_case {
    const char* name;
    const char* console_start;  // the console line starts so
    const char* console_end;    // ... and ends so (after the directory of the run)
    const char* logged;         // in the log file
};
const failure_case k_failures[] = {
    // A file where the plug-ins folder belongs; the elevation is refused.
    {"plug-ins folder is a file", "error: Could not copy the OFX plugin into ", "/plugins/: File exists (/plugins)",
     "Direct OFX install failed: boost::filesystem::"},
    // A plug-ins folder whose name no file system takes.
    {"name too long", "error: Could not remove the OFX plugin from ", "",
     "Could not remove OFX plugin: boost::filesystem::"},
    // The standard library's own failures during the copy.
    {"out of memory", "error: Could not copy the OFX plugin into ", "/plugins-2/: not enough memory",
     "Direct OFX install failed: std::bad_alloc"},
    {"standard file system", "error: Could not copy the OFX plugin into ", "/plugins-3/: Permission denied",
     "Direct OFX install failed: filesystem error: copy: Permission denied"},
    {"other", "error: Could not copy the OFX plugin into ",
     "/plugins-4/: an unexpected error (the log file has its details)",
     "Direct OFX install failed: std::__detail::internal_text"},
};

TEST(ConfigOfxMessages, FailuresReachTheConsoleInPlainWords) {
    const auto dir = make_temp_dir("ofx-messages");
    background_child child;
    spawn_background(child, {self_exe(), "--gtest_filter=ConfigOfxMessagesChild.FailsEachWay"},
                     {"HUEVANE_OFX_CHILD_DIR=" + dir.string()}, dir / "child.out", dir / "child.err");
    ASSERT_GT(child.pid, 0);
    ASSERT_EQ(child.wait(), 0) << read_text(dir / "child.out") << read_text(dir / "child.err");
    const auto lines = lines_of(read_text(dir / "child.err"));
    ASSERT_EQ(lines.size(), std::size(k_failures)) << read_text(dir / "child.err");
    const auto log = read_text(dir / "huevane.log");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& c = k_failures[i];
        SCOPED_TRACE(c.name);
        const std::string& line = lines[i];
        EXPECT_EQ(line.rfind(c.console_start + dir.string(), 0), 0u) << line;
        std::string end = c.console_end;
        if (const auto at = end.find("(/"); at != std::string::npos) end.insert(at + 1, dir.string());
        EXPECT_TRUE(ends_with(line, end)) << line;
        EXPECT_EQ(function_name_in(line), "") << line;
        EXPECT_EQ(line.find("::"), std::string::npos) << line;
        // The library's words are kept for whoever reads the log.
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    EXPECT_NE(lines[1].find(": File name too long ("), std::string::npos) << lines[1];
}

TEST(ConfigOfxMessagesChild, FailsEachWay) {
    const char* dir_env = std::getenv("HUEVANE_OFX_CHILD_DIR");
    if (!dir_env) GTEST_SKIP() << "runs as a child of ConfigOfxMessages.FailuresReachTheConsoleInPlainWords";
    const fs::path dir = dir_env;
    fenk::core::utils::init_logging((dir / "huevane.log").string(), 0);
    fs::create_directories(dir / "program" / app::ofx_bundle_name / "Contents");
    write_text(dir / "program" / app::ofx_bundle_name / "Contents" / "file", "x");
    ::setenv("TMPDIR", dir.c_str(), 1);
    const std::string program = (dir / "program").string();
    write_text(dir / "plugins", "in the way");
    EXPECT_FALSE(app::install_ofx_plugin(program, (dir / "plugins").string() + "/", "/bin/false"));
    EXPECT_FALSE(app::remove_ofx_plugin((dir / std::string(300, 'a')).string() + "/"));
    const std::function<void()> throws[] = {
        [] { throw std::bad_alloc(); },
        [] { throw fs::filesystem_error("copy", std::make_error_code(std::errc::permission_denied)); },
        [] { throw std::runtime_error("std::__detail::internal_text"); },
    };
    int n = 2;
    for (const auto& thrower : throws) {
        EXPECT_FALSE(app::install_ofx_plugin(program, (dir / ("plugins-" + std::to_string(n++))).string() + "/",
                                             "/bin/false", [&thrower](app::OfxStep step, const std::string&) {
                                                 if (step == app::OfxStep::copy_file) thrower();
                                             }));
    }
}

TEST(ConfigOfxPaths, ExistenceFollowsTheFileSystemStatus) {
    const auto dir = make_temp_dir("exists");
    write_text(dir / "file", "x");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_TRUE(app::path_exists(dir.string()));
    EXPECT_TRUE(app::path_exists((dir / "file").string()));
    EXPECT_FALSE(app::path_exists((dir / "missing").string()));
    EXPECT_FALSE(app::path_exists((dir / "dangling").string()));
    EXPECT_STREQ(app::ofx_plugins_dir, "/usr/OFX/Plugins/");
    EXPECT_STREQ(app::default_elevation_program, "pkexec");
}

} // namespace
