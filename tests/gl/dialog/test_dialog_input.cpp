// The dialog host's pure pieces: X events through the translation and the dispatch to a
// dialog (one table), the dialog key of a keysym, and the input-script parser.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <map>
#include <string>
#include <vector>

#include "gl/dialog.h"
#include "gl/imgui_context.h"

using namespace fenk::gl;

namespace {

// Records the dialog operations the dispatch calls, as text.
class recorder final : public dialog {
public:
    // Each operation the dispatch reaches is appended here in call order, so a table row compares
    // the whole sequence at once, its length included.
    std::vector<std::string> calls;

    bool init(std::shared_ptr<imgui_context>, int, int, std::uintptr_t) override { return true; }
    void shutdown() override {}
    bool render(int, int, int, const dialog_host_state*) override { return true; }
    void mouse_move(int x, int y) override { calls.push_back("move " + pt(x, y)); }
    // The button is recorded as the integer of its mouse_button value, so the table's X-to-dialog
    // mapping shows in these numbers: X button 3 is recorded as 1 and X button 2 as 2.
    void mouse_down(int x, int y, mouse_button b) override {
        calls.push_back("down " + pt(x, y) + " " + std::to_string(static_cast<int>(b)));
    }
    void mouse_up(int x, int y, mouse_button b) override {
        calls.push_back("up " + pt(x, y) + " " + std::to_string(static_cast<int>(b)));
    }
    // Both wheel arguments are recorded; the table expects the same value in each, 120 per notch
    // away and -120 per notch towards the user.
    void mouse_wheel(int d1, int d2) override { calls.push_back("wheel " + std::to_string(d1) + " " + std::to_string(d2)); }
    // The key is recorded as the integer of its dialog_key; in the table a is 0, q 16, z 25, space
    // 26, control 27, shift 28, alt 29 and any other key 255.
    void key_down(dialog_key k) override { calls.push_back("key_down " + std::to_string(static_cast<int>(k))); }
    void key_up(dialog_key k) override { calls.push_back("key_up " + std::to_string(static_cast<int>(k))); }
    std::string title() override { return {}; }
    bool should_close() override { return false; }
    bool maximize_on_startup() override { return false; }
    std::pair<int, int> window_size() override { return {0, 0}; }
    void save_window_size(int, int) override {}
    bool platform_check() override { return true; }
    bool use_core_profile() override { return false; }
    bool use_display_profile() override { return false; }

private:
    // Formats a position as "x,y" with no space, the form the expected strings in the table use.
    static std::string pt(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }
};

// A keyboard without a server: keycode -> keysym of the first level, and of the second with
// Shift (letters upper-case there, as X layouts give them).
struct fake_layout {
    // Only these keycodes have a keysym; any other, such as 200 in the table, yields an empty
    // meaning.
    std::map<unsigned int, unsigned long> keys{
        {38, XK_a},         {24, XK_q},         {52, XK_z},     {65, XK_space}, {37, XK_Control_L},
        {105, XK_Control_R}, {50, XK_Shift_L},  {62, XK_Shift_R}, {64, XK_Alt_L}, {108, XK_Alt_R},
        {67, XK_F1},        {36, XK_Return},
    };
    // Receives the event as an opaque pointer, as the translator hands it over, and reads it as an
    // XEvent.
    x_key_meaning operator()(const void* event) const {
        const auto* e = static_cast<const XEvent*>(event);
        x_key_meaning m;
        auto it = keys.find(e->xkey.keycode);
        // An unmapped keycode returns the default meaning with no text; the table expects the
        // dispatch to turn that into key_down 255.
        if (it == keys.end()) {
            return m;
        }
        m.keysym = it->second;
        const bool shift = (e->xkey.state & ShiftMask) != 0;
        // Shift lifts a lowercase letter to its capital by offset, e.g. XK_q becomes XK_Q; the
        // resize test still expects key_down to carry XK_a, so the translation lowers it again.
        if (shift && m.keysym >= XK_a && m.keysym <= XK_z) {
            m.keysym = m.keysym - XK_a + XK_A;
        }
        // Only presses type text; a release gives a keysym alone.
        if (e->type == KeyPress) {
            if (m.keysym >= XK_a && m.keysym <= XK_z) {
                // With Control held a letter types its control code, a as 1 through z as 26; the
                // resize test expects no text message for Ctrl+A, so the translation drops it.
                m.text.push_back(static_cast<char32_t>((e->xkey.state & ControlMask) != 0 ? m.keysym - XK_a + 1 : m.keysym));
            } else if (m.keysym >= XK_A && m.keysym <= XK_Z) {
                m.text.push_back(static_cast<char32_t>(m.keysym));
            } else if (m.keysym == XK_Return) {
                // Return types a carriage return, which the resize test also expects to produce no
                // text message.
                m.text.push_back(U'\r');
            }
        }
        return m;
    }
};

// Values handed to set_close_atoms; only a ClientMessage whose type is k_protocols and whose first
// long is k_delete stops the run, as the last two table rows show.
constexpr unsigned long k_protocols = 301;
constexpr unsigned long k_delete = 302;

// The time matters for auto-repeat: a release followed by a press of the same key at the same time
// is treated as a repeat pair.
XEvent key(int type, unsigned int keycode, unsigned int state = 0, Time time = 1) {
    XEvent e{};
    e.type = type;
    e.xkey.keycode = keycode;
    e.xkey.state = state;
    e.xkey.time = time;
    return e;
}
// The default position 999,999 differs from any moved position in the table, so a row would fail
// if the press position were used instead of the last motion.
XEvent button(int type, unsigned int b, int x = 999, int y = 999) {
    XEvent e{};
    e.type = type;
    e.xbutton.button = b;
    e.xbutton.x = x;  // ignored: presses report the last moved position
    e.xbutton.y = y;
    return e;
}
XEvent motion(int x, int y) {
    XEvent e{};
    e.type = MotionNotify;
    e.xmotion.x = x;
    e.xmotion.y = y;
    return e;
}
XEvent client(unsigned long type, unsigned long value) {
    XEvent e{};
    e.type = ClientMessage;
    // Format 32 makes the payload longs, so data.l[0] carries the value the translator compares.
    e.xclient.format = 32;
    e.xclient.message_type = type;
    e.xclient.data.l[0] = static_cast<long>(value);
    return e;
}

struct event_case {
    const char* name;
    std::vector<XEvent> events;
    std::vector<std::string> calls;
    // Whether state.running should still be set after the events; only the close-box row expects
    // false.
    bool still_running = true;
};

// Runs the events the way the host drains them (each with the one queued after it) through
// the translation and the dispatch.
std::vector<std::string> play(const std::vector<XEvent>& events, dialog_host_state& state, recorder& r,
                              std::vector<window_message>* messages = nullptr) {
    // The translator starts from the state's last mouse position, 0,0 for a fresh state, which is
    // why a press with no prior move lands at 0,0.
    x_event_translator t(state.last_mouse_x, state.last_mouse_y, fake_layout{});
    t.set_close_atoms(k_protocols, k_delete);
    for (std::size_t i = 0; i < events.size(); ++i) {
        // The following event is passed along so a release can be paired with the press right
        // after it; the last event gets null and so cannot be the release of a pair.
        const XEvent* next = i + 1 < events.size() ? &events[i + 1] : nullptr;
        for (const auto& m : t.translate(&events[i], next)) {
            // Collecting the messages is optional; the dispatch runs whether or not they are kept.
            if (messages != nullptr) {
                messages->push_back(m);
            }
            // The dispatch calls into state.running_dialog and may clear state.running, so each
            // message goes through it in order.
            dispatch_window_message(m, state);
        }
    }
    // The recorder only sees calls because the caller pointed state.running_dialog at it.
    return r.calls;
}

} // namespace

TEST(DialogInput, EventTableThroughTranslationAndDispatch) {
    // Auto-repeat row traced: press at 10; the release at 20 is followed by a press at 20, so the
    // release is dropped and that press still dispatches key_down; the release at 31 has no
    // following event and dispatches key_up, giving three calls.
    const std::vector<event_case> cases = {
        {"A is 0", {key(KeyPress, 38), key(KeyRelease, 38, 0, 2)}, {"key_down 0", "key_up 0"}},
        {"Shift+A is still 0", {key(KeyPress, 38, ShiftMask)}, {"key_down 0"}},
        {"Q is 16", {key(KeyPress, 24)}, {"key_down 16"}},
        {"Z is 25", {key(KeyPress, 52)}, {"key_down 25"}},
        {"space is 26", {key(KeyPress, 65)}, {"key_down 26"}},
        {"both Controls are 27", {key(KeyPress, 37), key(KeyPress, 105)}, {"key_down 27", "key_down 27"}},
        {"both Shifts are 28", {key(KeyPress, 50), key(KeyRelease, 62, 0, 3)}, {"key_down 28", "key_up 28"}},
        {"both Alts are 29", {key(KeyPress, 64), key(KeyPress, 108, Mod1Mask)}, {"key_down 29", "key_down 29"}},
        {"F1 is 255", {key(KeyPress, 67)}, {"key_down 255"}},
        {"an unmapped keycode is 255", {key(KeyPress, 200)}, {"key_down 255"}},
        {"auto-repeat: the release of a pair is dropped, the press is a key_down",
         {key(KeyPress, 38, 0, 10), key(KeyRelease, 38, 0, 20), key(KeyPress, 38, 0, 20), key(KeyRelease, 38, 0, 31)},
         {"key_down 0", "key_down 0", "key_up 0"}},
        {"a release and a press at another time are two events",
         {key(KeyRelease, 38, 0, 20), key(KeyPress, 38, 0, 21)}, {"key_up 0", "key_down 0"}},
        {"a press with no move is at 0,0", {button(ButtonPress, 1)}, {"down 0,0 0"}},
        {"presses and releases are at the last moved position",
         {motion(12, 34), button(ButtonPress, 1), button(ButtonRelease, 1)},
         {"move 12,34", "down 12,34 0", "up 12,34 0"}},
        {"X buttons 1/2/3 are left/middle/right",
         {button(ButtonPress, 2), button(ButtonRelease, 2), button(ButtonPress, 3)},
         {"down 0,0 2", "up 0,0 2", "down 0,0 1"}},
        {"X buttons 8/9 are the extra buttons 3/4",
         {button(ButtonPress, 8), button(ButtonRelease, 8), button(ButtonPress, 9), button(ButtonRelease, 9)},
         {"down 0,0 3", "up 0,0 3", "down 0,0 4", "up 0,0 4"}},
        {"a wheel notch away is +120 twice; its release is nothing",
         {button(ButtonPress, 4), button(ButtonRelease, 4)}, {"wheel 120 120"}},
        {"a wheel notch towards the user is -120 twice", {button(ButtonPress, 5)}, {"wheel -120 -120"}},
        {"horizontal wheel buttons are nothing", {button(ButtonPress, 6), button(ButtonPress, 7)}, {}},
        {"the close box ends the run", {client(k_protocols, k_delete)}, {}, false},
        {"another client message does not", {client(k_protocols, 999), client(77, k_delete)}, {}, true},
    };
    for (const auto& c : cases) {
        // Names the failing row in the test output.
        SCOPED_TRACE(c.name);
        recorder r;
        // A fresh recorder and state per row, so the last mouse position, the call list and the
        // running flag start over each time.
        dialog_host_state state;
        state.running_dialog = &r;
        // Set so the close row can show it cleared and every other row that it stays set.
        state.running = true;
        EXPECT_EQ(play(c.events, state, r), c.calls);
        EXPECT_EQ(state.running, c.still_running);
    }
}

TEST(DialogInput, RepeatTextModifiersAndResizeMessages) {
    recorder r;
    dialog_host_state state;
    state.running_dialog = &r;
    std::vector<window_message> m;
    XEvent configure{};
    configure.type = ConfigureNotify;
    configure.xconfigure.width = 640;
    configure.xconfigure.height = 360;
    // Traced: Shift+A at 5 gives key_down and text; the release at 9 and press at 9 are a repeat
    // pair, so the release yields nothing and the press yields a repeat key_down plus text; Ctrl+A
    // at 11 and Return at 12 yield key_down only; the configure event yields a resize, seven
    // messages in all.
    play({key(KeyPress, 38, ShiftMask, 5), key(KeyRelease, 38, ShiftMask, 9), key(KeyPress, 38, ShiftMask, 9),
          key(KeyPress, 38, ControlMask, 11), key(KeyPress, 36, 0, 12), configure},
         state, r, &m);
    // Asserted so the index reads below stay in range.
    ASSERT_EQ(m.size(), 7u);
    // First press: key_down (lower-cased keysym, Shift) and the typed capital.
    EXPECT_EQ(m[0].kind, message_kind::key_down);
    EXPECT_EQ(m[0].keysym, static_cast<unsigned long>(XK_a));
    EXPECT_FALSE(m[0].repeat);
    // The modifiers carry Shift as mod_shift even though the keysym is reported lowercase.
    EXPECT_EQ(m[0].modifiers, mod_shift);
    EXPECT_EQ(m[1].kind, message_kind::text);
    EXPECT_EQ(m[1].codepoint, U'A');
    // The repeated press is marked and types again.
    EXPECT_EQ(m[2].kind, message_kind::key_down);
    EXPECT_TRUE(m[2].repeat);
    EXPECT_EQ(m[3].kind, message_kind::text);
    // Ctrl+A and Return type no text.
    EXPECT_EQ(m[4].kind, message_kind::key_down);
    EXPECT_FALSE(m[4].repeat);
    EXPECT_EQ(m[4].modifiers, mod_control);
    EXPECT_EQ(m[5].kind, message_kind::key_down);
    EXPECT_EQ(m[6].kind, message_kind::resize);
    EXPECT_EQ(m[6].x, 640);
    EXPECT_EQ(m[6].y, 360);
}

TEST(DialogInput, TranslateXEventKeepsTheLastPositionAcrossCalls) {
    int x = 0;
    int y = 0;
    const XEvent move = motion(40, 50);
    // The motion yields one message and writes 40,50 into x and y, which the next call reads.
    ASSERT_EQ(translate_x_event(&move, x, y).size(), 1u);
    // The press gives 1,1 but the message reports the stored 40,50, and X button 3 becomes the
    // right button.
    const XEvent press = button(ButtonPress, 3, 1, 1);
    const auto m = translate_x_event(&press, x, y);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].kind, message_kind::button_down);
    EXPECT_EQ(m[0].x, 40);
    EXPECT_EQ(m[0].y, 50);
    EXPECT_EQ(m[0].button, static_cast<int>(mouse_button::right));
    // Without a display a key has no keysym: it is "any other key".
    const XEvent k = key(KeyPress, 38);
    const auto km = translate_x_event(&k, x, y);
    ASSERT_EQ(km.size(), 1u);
    EXPECT_EQ(to_dialog_key(km[0].keysym), dialog_key::other);
}

TEST(DialogInput, DialogKeyOfKeysyms) {
    // Both cases of a letter map to the same key; a digit, Escape, F1 and a non-ASCII letter all
    // fall to other.
    const std::vector<std::pair<unsigned long, dialog_key>> cases = {
        {XK_a, dialog_key::a},         {XK_A, dialog_key::a},         {XK_q, dialog_key::q},
        {XK_Q, dialog_key::q},         {XK_z, dialog_key::z},         {XK_space, dialog_key::space},
        {XK_Control_L, dialog_key::control}, {XK_Control_R, dialog_key::control},
        {XK_Shift_L, dialog_key::shift}, {XK_Shift_R, dialog_key::shift},
        {XK_Alt_L, dialog_key::alt},   {XK_Alt_R, dialog_key::alt},   {XK_F1, dialog_key::other},
        {XK_0, dialog_key::other},     {XK_Escape, dialog_key::other}, {XK_adiaeresis, dialog_key::other},
    };
    for (const auto& [keysym, expected] : cases) {
        // Prints the keysym in hex so a failing row can be told apart.
        EXPECT_EQ(to_dialog_key(keysym), expected) << "keysym 0x" << std::hex << keysym;
    }
}

// --- the script parser ------------------------------------------------------------------

TEST(InputScript, AnswerDialogLines) {
    // A quoted path keeps its space and its case; cancel takes no path and leaves the name empty.
    const auto r = parse_input_script("answer-dialog open /tmp/look.cube\n"
                                      "answer-dialog save \"/tmp/a b/out.CUBE\"\n"
                                      "answer-dialog cancel\n");
    // Asserted first: in the error cases further down the command list comes back empty.
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.commands.size(), 3u);
    const std::pair<const char*, const char*> wanted[] = {
        {"open", "/tmp/look.cube"}, {"save", "/tmp/a b/out.CUBE"}, {"cancel", ""}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.commands[i].what, script_command::verb::answer_dialog);
        EXPECT_EQ(r.commands[i].key, wanted[i].first);
        EXPECT_EQ(r.commands[i].name, wanted[i].second);
    }
}

TEST(InputScript, GoodLines) {
    using verb = script_command::verb;
    using form = script_command::point::form;
    const auto r = parse_input_script(
        "# a comment\n"
        "\n"
        "move 10,20\n"
        "  click @button:Apply right  \n"
        "press +5,-3 x1\n"
        "release\n"
        "double-click 3,4\n"
        "drag 1,2 @grid:0 middle\n"
        "wheel -2 7,8\n"
        "key q\n"
        "key-down ctrl\n"
        "key-up F1\n"
        "text \"Hello world\"\n"
        "wait 0\n"
        "resize 640 360\n"
        "screenshot /tmp/a b.png\n"
        "expect clicks 1\n"
        "expect zoom 1.5 0.01\n"
        "expect title \"two words\"\n"
        "print frames\n"
        "close\n");
    ASSERT_EQ(r.error, "");
    const auto& c = r.commands;
    ASSERT_EQ(c.size(), 19u);
    EXPECT_EQ(c[0].what, verb::move);
    EXPECT_EQ(c[0].line, 3);
    EXPECT_EQ(c[0].from.how, form::absolute);
    EXPECT_EQ(c[0].from.x, 10);
    EXPECT_EQ(c[0].from.y, 20);
    EXPECT_EQ(c[1].what, verb::click);
    EXPECT_EQ(c[1].from.how, form::anchor);
    EXPECT_EQ(c[1].from.anchor, "button:Apply");
    EXPECT_EQ(c[1].button, static_cast<int>(mouse_button::right));
    // A relative point needs a sign on both coordinates: "+5,-3" parses, while "+10,20" is
    // rejected in the error table.
    EXPECT_EQ(c[2].from.how, form::relative);
    EXPECT_EQ(c[2].from.x, 5);
    EXPECT_EQ(c[2].from.y, -3);
    EXPECT_EQ(c[2].button, static_cast<int>(mouse_button::x1));
    EXPECT_EQ(c[3].what, verb::release);
    EXPECT_EQ(c[3].from.how, form::none);
    // With no button given the field is 0, the value the event table records for the left button.
    EXPECT_EQ(c[3].button, 0);
    EXPECT_EQ(c[4].what, verb::double_click);
    EXPECT_EQ(c[5].what, verb::drag);
    EXPECT_EQ(c[5].to.how, form::anchor);
    EXPECT_EQ(c[5].button, static_cast<int>(mouse_button::middle));
    EXPECT_EQ(c[6].what, verb::wheel);
    // The notch count comes before the point; a count of 0 is rejected.
    EXPECT_EQ(c[6].amount, -2);
    EXPECT_EQ(c[6].from.x, 7);
    EXPECT_EQ(c[7].key, "q");
    EXPECT_EQ(c[8].what, verb::key_down);
    EXPECT_EQ(c[9].key, "F1");
    EXPECT_EQ(c[10].name, "Hello world");
    EXPECT_EQ(c[11].amount, 0);
    EXPECT_EQ(c[12].amount, 640);
    EXPECT_EQ(c[12].amount2, 360);
    // The file name is the rest of the line, so the unquoted space stays in it.
    EXPECT_EQ(c[13].name, "/tmp/a b.png");
    EXPECT_EQ(c[14].name, "clicks");
    EXPECT_EQ(c[14].value, "1");
    // A tolerance is optional; when given, as in c[15], it is read as a number.
    EXPECT_FALSE(c[14].tolerance.has_value());
    ASSERT_TRUE(c[15].tolerance.has_value());
    EXPECT_DOUBLE_EQ(*c[15].tolerance, 0.01);
    EXPECT_EQ(c[16].value, "two words");
    EXPECT_EQ(c[17].what, verb::print);
    EXPECT_EQ(c[18].what, verb::close);
    EXPECT_EQ(c[18].line, 21);
}

TEST(InputScript, WaitCloseTakesTheNamesToPrint) {
    // With no names the list is empty; a quoted name keeps its inner space.
    const auto r = parse_input_script("wait-close\nwait-close grid-mode \"item:Reset grid\"\n");
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.commands.size(), 2u);
    EXPECT_EQ(r.commands[0].what, script_command::verb::wait_close);
    EXPECT_TRUE(r.commands[0].names.empty());
    EXPECT_EQ(r.commands[1].names, (std::vector<std::string>{"grid-mode", "item:Reset grid"}));
    // An opening quote without its closing one is a parse error.
    EXPECT_EQ(parse_input_script("wait-close \"open").error, "line 1: unbalanced quotes");
}

TEST(InputScript, BadLinesNameTheirLine) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"jump 1,2", "line 1: unknown command 'jump'"},
        {"move", "line 1: move takes one point"},
        {"move 10", "line 1: bad point '10'"},
        {"move +10,20", "line 1: bad point '+10,20'"},
        {"move a,b", "line 1: bad point 'a,b'"},
        {"move 1,2 3,4", "line 1: move takes one point"},
        {"# ok\nclick 1,2 3,4", "line 2: click takes one point and a button"},
        {"click sideways", "line 1: bad point or button 'sideways'"},
        {"drag 1,2", "line 1: drag takes two points"},
        {"wheel 0", "line 1: bad notch count '0'"},
        {"wheel", "line 1: wheel takes a notch count and a point"},
        {"key", "line 1: key takes one key"},
        {"key NoSuchKeyName", "line 1: unknown key 'NoSuchKeyName'"},
        {"text", "line 1: text needs a text"},
        {"wait -1", "line 1: wait takes a frame count (0 or more)"},
        {"wait x", "line 1: wait takes a frame count (0 or more)"},
        {"resize 0 10", "line 1: resize takes a width and a height (1 to 16384)"},
        {"resize 10", "line 1: resize takes a width and a height (1 to 16384)"},
        {"screenshot", "line 1: screenshot needs a file name"},
        {"expect clicks", "line 1: expect takes a name, a value and an optional tolerance"},
        {"expect zoom 1.5 -1", "line 1: bad tolerance '-1'"},
        {"expect name abc 0.5", "line 1: a tolerance needs a numeric value, not 'abc'"},
        {"expect title \"open", "line 1: unbalanced quotes"},
        {"print", "line 1: print takes one name"},
        {"close now", "line 1: close takes nothing"},
        {"answer-dialog", "line 1: answer-dialog takes open PATH, save PATH or cancel"},
        {"answer-dialog open", "line 1: answer-dialog takes open PATH, save PATH or cancel"},
        {"answer-dialog cancel /a", "line 1: answer-dialog takes open PATH, save PATH or cancel"},
        {"answer-dialog pick /a", "line 1: answer-dialog takes open PATH, save PATH or cancel"},
        {"answer-dialog save \"\"", "line 1: answer-dialog takes open PATH, save PATH or cancel"},
    };
    for (const auto& [text, error] : cases) {
        const auto r = parse_input_script(text);
        EXPECT_EQ(r.error, error) << text;
        // In each of these cases no command is kept.
        EXPECT_TRUE(r.commands.empty()) << text;
    }
    // An empty script and one with only blank and comment lines are both accepted and give no
    // commands.
    EXPECT_EQ(parse_input_script("").error, "");
    EXPECT_TRUE(parse_input_script("\n# only a comment\n\n").commands.empty());
}
