/*
 * Reads a scenario script into steps and plays them against the emulator in virtual time. parse()
 * cuts the text into Lines, parse_step() turns each into a Step with its times in cycles, and
 * run() hands the steps in order to a Runner, which drives the emulator and throws Failed when one
 * does not hold. Session ties this to the command line: its constructor loads the inputs, then
 * attach(), run_scenario() and finish() are called in that order. The recorder gathers presses on
 * the way and writes them as a script this parser accepts.
 */
#include "sim/checks/scenario.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <ostream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "sim/checks/compare.h"
#include "sim/core/decimal.h"
#include "sim/core/emulator.h"
#include "sim/checks/link_report.h"
#include "sim/outputs/atomic_file.h"
#include "sim/outputs/error.h"

namespace sim::scenario {

// what() carries the joined form, such as "a.txt:3:7: message", while file, line, column and
// message are also kept apart for callers that need them.
ParseError::ParseError(const std::string& file, int line, int column, const std::string& message)
    : std::runtime_error(file + ":" + std::to_string(line) + ":" + std::to_string(column) +
                         ": " + message),
      file_(file),
      message_(message),
      line_(line),
      column_(column) {}

namespace {

// 2^62 leaves headroom: a clock reading and a timeout that are both at this bound add up to 2^63,
// which still fits 64 bits.
constexpr uint64_t kMaxCycle = uint64_t{1} << 62;
// parse_time() returns at most kMaxCycle, so no written spacing can equal this marker; parse()
// replaces it before the step is run.
constexpr uint64_t kDefaultSpacing = UINT64_MAX;  // a bounce without "spacing"

bool all_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// The length test comes before std::stoull, which would throw on overflow; 18 digits always fit.
// Leading zeros count towards the 18. Empty text, signs and spaces give nullopt.
std::optional<uint64_t> whole(const std::string& s, uint64_t max) {
    if (!all_digits(s) || s.size() > 18) return std::nullopt;
    const uint64_t v = std::stoull(s);
    if (v > max) return std::nullopt;
    return v;
}

struct Token {
    std::string text;
    int column;  // 1-based
};

// The parser of one line: tokens with their columns, consumed left to right.
class Line {
public:
    // Tokens are split here once and not changed afterwards, so references returned by take() and
    // peek() stay valid as long as the Line does. `ctx` is held by reference and must outlive the
    // Line. Columns count bytes from 1.
    Line(const std::string& file, int number, const std::string& text, const Context& ctx)
        : file_(file), number_(number), ctx_(ctx) {
        size_t i = 0;
        while (i < text.size()) {
            if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r') {
                ++i;
                continue;
            }
            const size_t b = i;
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') ++i;
            tokens_.push_back({text.substr(b, i - b), static_cast<int>(b) + 1});
        }
        // One past the last visible character, where a missing word is reported: "wait" gives 3 +
        // 2 = 5. On a blank line npos + 2 wraps round to 1.
        end_column_ = static_cast<int>(text.find_last_not_of(" \t\r") + 2);
    }

    bool empty() const { return tokens_.empty(); }
    bool done() const { return pos_ >= tokens_.size(); }
    const Token& peek() const { return tokens_[pos_]; }
    bool next_is(const char* word) const { return !done() && peek().text == word; }

    ParseError error_at(int column, const std::string& message) const {
        return ParseError(file_, number_, column, message);
    }
    [[noreturn]] void fail_at(int column, const std::string& message) const { throw error_at(column, message); }
    // Points at the next unread token, so a check that wants to blame a word must call this before
    // consuming it; afterwards fail_at() with the saved column does the same.
    [[noreturn]] void fail(const std::string& message) const {
        fail_at(done() ? end_column_ : peek().column, message);
    }

    const Token& take(const char* what) {
        if (done()) fail(std::string("expected ") + what + " at the end of the line");
        return tokens_[pos_++];
    }
    void expect_word(const char* word) {
        const Token& t = take(word);
        if (t.text != word) fail_at(t.column, std::string("expected '") + word + "', found '" + t.text + "'");
    }

    uint64_t time() {
        const Token& t = take("a time (250000cycles, 80us, 12ms, 1.5s)");
        std::string why;
        const auto v = parse_time(t.text, ctx_.clock_hz, &why);
        if (!v) fail_at(t.column, why);
        return *v;
    }
    // Both bounds are inclusive. Text that whole() rejects and a value under `min` get the same
    // message.
    uint64_t number(const char* what, uint64_t min, uint64_t max) {
        const Token& t = take(what);
        const auto v = whole(t.text, max);
        if (!v || *v < min) {
            fail_at(t.column, std::string("bad ") + what + " '" + t.text + "': expected a whole number from " +
                                  std::to_string(min) + " to " + std::to_string(max));
        }
        return *v;
    }
    uint16_t channel_value(const Token& t) const {
        const auto v = whole(t.text, 65535);
        if (!v) fail_at(t.column, "bad grayscale value '" + t.text + "': expected 0 to 65535");
        return static_cast<uint16_t>(*v);
    }

    std::string chain() const {
        return "the chain has " + std::to_string(ctx_.drivers) + (ctx_.drivers == 1 ? " driver" : " drivers");
    }
    // Zero or a number above 1000 is called bad, while a well-formed one beyond the chain gets the
    // message with the chain's length.
    int driver() {
        const Token& t = take("a driver number");
        const auto v = whole(t.text, 1000);
        if (!v || *v < 1) fail_at(t.column, "bad driver '" + t.text + "': drivers count from 1");
        if (*v > static_cast<uint64_t>(ctx_.drivers)) fail_at(t.column, "no driver " + t.text + ": " + chain());
        return static_cast<int>(*v);
    }

    // "L" or "D.L".
    void led(int& driver, int& led) {
        const Token& t = take("an LED (L or D.L)");
        // Without a dot the LED belongs to driver 1: "5" is LED 5 of driver 1, "2.5" LED 5 of
        // driver 2. Drivers count from 1 and LEDs from 0.
        std::string d = "1", l = t.text;
        if (const auto dot = t.text.find('.'); dot != std::string::npos) {
            d = t.text.substr(0, dot);
            l = t.text.substr(dot + 1);
        }
        const auto dv = whole(d, 1000), lv = whole(l, 1000);
        if (!dv || !lv) fail_at(t.column, "bad LED '" + t.text + "': expected L or D.L (LED L of driver D)");
        if (*dv < 1 || *dv > static_cast<uint64_t>(ctx_.drivers)) {
            fail_at(t.column, "no LED " + t.text + ": " + chain());
        }
        if (*lv > 15) fail_at(t.column, "no LED " + t.text + ": a driver has LEDs 0 to 15");
        driver = static_cast<int>(*dv);
        led = static_cast<int>(*lv);
    }

    Rgb colour() {
        const Token& t = take("a colour (R,G,B or off)");
        if (t.text == "off") return Rgb{};
        Rgb c{};
        size_t start = 0;
        for (int k = 0; k < 3; ++k) {
            const size_t comma = t.text.find(',', start);
            const bool last = k == 2;
            // The first two parts must end in a comma and the third must not, so "1,2" and
            // "1,2,3,4" both fail here.
            if (last != (comma == std::string::npos)) {
                fail_at(t.column, "bad colour '" + t.text + "': expected R,G,B (three values 0 to 65535) or off");
            }
            const std::string part = t.text.substr(start, last ? std::string::npos : comma - start);
            // A token of its own gives the error the column of the part: in "1,x,3" at column 10
            // the bad value is reported at 12.
            const Token p{part, t.column + static_cast<int>(start)};
            c[static_cast<size_t>(k)] = channel_value(p);
            start = comma + 1;
        }
        return c;
    }

    // [at TIME | after frame N]
    bool when(When& w) {
        // `w.kind` doubles as the record that a time was given, so a second 'at' or 'after' is
        // refused before the word is consumed and the error points at it.
        if (next_is("at")) {
            if (w.kind != When::Now) fail("a step has one 'at' or 'after frame'");
            ++pos_;
            w = {When::AtCycle, time()};
            return true;
        }
        if (next_is("after")) {
            if (w.kind != When::Now) fail("a step has one 'at' or 'after frame'");
            ++pos_;
            expect_word("frame");
            w = {When::AfterFrame, number("frame number", 1, kMaxCycle)};
            return true;
        }
        return false;
    }
    // An absent timeout leaves `t` empty, which the runner reads as kDefaultWaitSeconds for waits
    // and as zero for expectations.
    bool timeout(std::optional<uint64_t>& t) {
        if (!next_is("timeout")) return false;
        if (t) fail("a step has one timeout");
        ++pos_;
        t = time();
        return true;
    }
    void finish() {
        if (!done()) fail("unexpected '" + peek().text + "'");
    }
    // Only a timeout may follow.
    void timeout_only(Step& s) {
        timeout(s.timeout);
        finish();
    }

private:
    std::string file_;
    int number_;
    const Context& ctx_;
    std::vector<Token> tokens_;
    size_t pos_ = 0;
    int end_column_ = 1;
};

// Builds one Step, throwing ParseError at the first word that does not fit. `held` carries over
// from line to line and is true while an open-ended hold waits for its release.
Step parse_step(Line& in, bool& held) {
    Step s;
    const Token& word = in.take("a step");
    const std::string& w = word.text;
    if (w == "press" || w == "release" || w == "hold" || w == "bounce") {
        if (w == "press") s.op = Op::Press;
        if (w == "release") s.op = Op::Release;
        if (w == "hold") s.op = Op::Hold;
        if (w == "bounce") {
            s.op = Op::Bounce;
            s.count = in.number("contact count", 1, 1000);
            s.cycles = 0;
        }
        bool spacing = false, duration = false;
        // Takes the optional parts in any order. A second spacing or duration is not consumed, so
        // the loop ends and finish() reports the word as unexpected; a second time is refused
        // inside when().
        for (;;) {
            if (in.when(s.when)) continue;
            if (s.op == Op::Bounce && in.next_is("spacing") && !spacing) {
                in.take("spacing");
                s.cycles = in.time();
                spacing = true;
                continue;
            }
            if (s.op == Op::Hold && in.next_is("for") && !duration) {
                in.take("for");
                s.cycles = in.time();
                duration = true;
                continue;
            }
            break;
        }
        in.finish();
        if (s.op == Op::Bounce && !spacing) s.cycles = kDefaultSpacing;  // 1 ms at the caller's clock
        // A hold with a duration does not set `held`, since it ends by itself; an open one blocks
        // press, hold and bounce until a release line.
        if (s.op == Op::Release) {
            if (!held) in.fail_at(word.column, "release without a hold before it");
            held = false;
        } else {
            if (held) in.fail_at(word.column, "'" + w + "' while the button is held: release it first");
            if (s.op == Op::Hold && !duration) held = true;
        }
        return s;
    }
    if (w == "wait") {
        if (in.next_is("until")) {
            in.take("until");
            s.op = Op::WaitUntil;
            s.cycles = in.time();
            in.finish();
        } else if (in.next_is("frames")) {
            in.take("frames");
            s.op = Op::WaitFrames;
            s.count = in.number("frame count", 1, kMaxCycle);
            in.timeout_only(s);
        } else if (in.next_is("frame")) {
            in.take("frame");
            s.op = Op::WaitFrame;
            s.count = in.number("frame number", 1, kMaxCycle);
            in.timeout_only(s);
        } else if (in.next_is("effect")) {
            in.take("effect");
            if (in.next_is("change")) {
                in.take("change");
                s.op = Op::WaitEffectChange;
            } else {
                s.op = Op::WaitEffect;
                s.count = in.number("effect number", 1, 13);
            }
            in.timeout_only(s);
        } else if (in.next_is("idle")) {
            in.take("idle");
            s.op = Op::WaitIdle;
            in.timeout_only(s);
        } else if (in.next_is("led")) {
            in.take("led");
            s.op = Op::WaitLed;
            in.led(s.driver, s.led);
            s.colour = in.colour();
            in.timeout_only(s);
        } else {
            if (in.done()) in.fail("expected a time, until, frames, frame, effect, idle or led after 'wait'");
            const Token& t = in.peek();
            // Signs and a leading dot count as numeric, so a text such as "-5ms" is judged by
            // time() and not called an unknown wait.
            const bool numeric = std::string("0123456789.-+").find(t.text[0]) != std::string::npos;
            if (!numeric) {
                in.fail_at(t.column, "unknown wait '" + t.text +
                                         "': expected a time, until, frames, frame, effect, idle or led");
            }
            s.op = Op::WaitTime;
            s.cycles = in.time();
            in.finish();
        }
        return s;
    }
    if (w == "expect") {
        const Token& what = in.take("led, frame, frames, key_flag, effect or silence after 'expect'");
        if (what.text == "led") {
            s.op = Op::ExpectLed;
            in.led(s.driver, s.led);
            s.colour = in.colour();
            in.timeout_only(s);
        } else if (what.text == "frame") {
            s.op = Op::ExpectFrame;
            if (in.next_is("driver")) {
                in.take("driver");
                s.driver = in.driver();
            }
            if (in.next_is("all")) {
                in.take("all");
                const Rgb c = in.colour();
                for (size_t n = 0; n < 16; ++n)
                    for (size_t k = 0; k < 3; ++k) s.frame[3 * n + k] = c[k];
            } else {
                for (size_t i = 0; i < 48; ++i) {
                    // Stops before a timeout is read as a channel value, so a short frame is
                    // reported with the number of values found.
                    if (in.done() || in.peek().text == "timeout") {
                        in.fail("a whole frame needs 48 channel values (channel 0 first) or 'all COLOUR'; found " +
                                std::to_string(i));
                    }
                    s.frame[i] = in.channel_value(in.take("a channel value"));
                }
            }
            in.timeout_only(s);
        } else if (what.text == "frames") {
            s.op = Op::ExpectFrames;
            s.count = in.number("frame count", 0, kMaxCycle);
            in.finish();
        } else if (what.text == "key_flag") {
            s.op = Op::ExpectKeyFlag;
            s.count = in.number("key_flag value", 0, 255);
            in.timeout_only(s);
        } else if (what.text == "effect") {
            s.op = Op::ExpectEffect;
            if (in.next_is("idle")) {
                in.take("idle");
                // Count 0 stands for idle, which cannot clash with an effect number because those
                // start at 1.
                s.count = 0;
            } else {
                s.count = in.number("effect number", 1, 13);
            }
            in.timeout_only(s);
        } else if (what.text == "silence") {
            s.op = Op::ExpectSilence;
            // Saved before time() consumes the token. The 0 is never reported, as time() throws
            // first when the line has ended.
            const int column = in.done() ? 0 : in.peek().column;
            s.cycles = in.time();
            if (s.cycles == 0) in.fail_at(column, "a silence needs a time above zero");
            in.timeout_only(s);
        } else {
            in.fail_at(what.column, "unknown expectation '" + what.text +
                                        "': expected led, frame, frames, key_flag, effect or silence");
        }
        return s;
    }
    throw in.error_at(word.column, "unknown step '" + w + "': expected press, hold, release, bounce, wait or expect");
}

}  // namespace

// Converts a number with a unit to cycles at `clock_hz`: 80us at 3 MHz gives 240. On failure it
// returns nullopt and, when `why` is not null, leaves the reason there.
std::optional<uint64_t> parse_time(const std::string& token, double clock_hz, std::string* why) {
    auto bad = [&](const std::string& m) -> std::optional<uint64_t> {
        if (why) *why = "bad time '" + token + "': " + m;
        return std::nullopt;
    };
    struct Unit {
        const char* suffix;
        double seconds;  // 0: cycles
    };
    // Each suffix ends in "s", so the bare second has to come last or it would claim the others.
    // The third entry is the micro sign in UTF-8.
    static constexpr Unit kUnits[] = {{"cycles", 0}, {"us", 1e-6}, {"\xC2\xB5s", 1e-6}, {"ms", 1e-3}, {"s", 1.0}};
    for (const Unit& u : kUnits) {
        const size_t n = std::strlen(u.suffix);
        if (token.size() < n || token.compare(token.size() - n, n, u.suffix) != 0) continue;
        const std::string number = token.substr(0, token.size() - n);
        // Cycles skip the floating-point path, so large counts stay exact.
        if (u.seconds == 0) {
            const auto v = whole(number, kMaxCycle);
            if (!v) return bad("cycles are a whole number");
            return v;
        }
        if (!is_decimal(number)) return bad("expected a number before the unit");
        errno = 0;
        const double cycles = std::round(std::strtod(number.c_str(), nullptr) * u.seconds * clock_hz);
        // Checked before the cast, which is undefined for a double that uint64_t cannot hold.
        if (errno != 0 || !std::isfinite(cycles) || cycles > static_cast<double>(kMaxCycle)) {
            return bad("out of range");
        }
        return static_cast<uint64_t>(cycles);
    }
    return bad("expected a number with a unit: cycles, us, ms or s (250000cycles, 80us, 12ms, 1.5s)");
}

// Every line is counted, blank and comment ones too, so step numbers match the file. Cutting at
// '#' removes only the tail and leaves the columns right. The first malformed line throws and no
// Scenario is returned.
Scenario parse(const std::string& text, const std::string& name, const Context& ctx) {
    Scenario sc;
    sc.name = name;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    bool held = false;
    while (std::getline(in, raw)) {
        ++number;
        std::string body = raw;
        if (const auto hash = body.find('#'); hash != std::string::npos) body.erase(hash);
        Line line(name, number, body, ctx);
        if (line.empty()) continue;
        Step s = parse_step(line, held);
        // The clock is at hand here and not in parse_step(); at 3 MHz a millisecond is 3,000
        // cycles.
        if (s.op == Op::Bounce && s.cycles == kDefaultSpacing) {
            s.cycles = static_cast<uint64_t>(std::llround(ctx.clock_hz / 1000.0));  // 1 ms
        }
        s.line = number;
        const auto b = body.find_first_not_of(" \t\r");
        const auto e = body.find_last_not_of(" \t\r");
        s.text = body.substr(b, e - b + 1);
        sc.steps.push_back(std::move(s));
    }
    return sc;
}

Scenario read(const std::string& path, const Context& ctx) {
    std::error_code ec;
    // On some systems a directory can be opened as a stream, so it is ruled out beforehand; `ec`
    // keeps the test from throwing.
    if (std::filesystem::is_directory(path, ec)) {
        throw ParseError(path, 1, 1, "cannot read the scenario: it is a directory");
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    if (in) all << in.rdbuf();
    if (!in || in.bad()) {
        const int err = errno;
        throw ParseError(path, 1, 1, std::string("cannot read the scenario: ") +
                                         (err != 0 ? std::strerror(err) : "read error"));
    }
    Scenario sc = parse(all.str(), path, ctx);
    // An empty or comment-only file would otherwise pass with nothing checked.
    if (sc.steps.empty()) throw ParseError(path, 1, 1, "the scenario has no steps");
    return sc;
}

// ---------------------------------------------------------------- recorder

void Recorder::press_at(uint64_t cycle) { entries_.push_back({cycle, 0, true}); }

// The cycle is unknown until that frame latches, so the entry waits unresolved for latch().
void Recorder::press_after_frame(uint64_t frame) { entries_.push_back({0, frame, false}); }

void Recorder::latch(const model::Latch& latch, int) {
    for (Entry& e : entries_) {
        // latch.index counts from 0 and the entry's frame from 1: the latch with index 479
        // resolves a press after frame 480. Presses made at a cycle are resolved from the start
        // and are skipped.
        if (!e.resolved && e.frame == latch.index + 1) {
            e.cycle = latch.time;
            e.resolved = true;
        }
    }
}

std::string Recorder::text(const std::string& image, double clock_hz) const {
    std::vector<Entry> done;
    // A press whose frame did not come before the run ended is left out.
    for (const Entry& e : entries_)
        if (e.resolved) done.push_back(e);
    // Replay needs ascending order, because reach() fails on a time or frame already passed. The
    // stable sort keeps presses at the same cycle in the order they were added.
    std::stable_sort(done.begin(), done.end(), [](const Entry& a, const Entry& b) { return a.cycle < b.cycle; });
    std::ostringstream out;
    out << "# Recorded by ledsim from a run of " << image << " at " << std::fixed << std::setprecision(0)
        << clock_hz << " Hz.\n"
        << "# Replays the run's presses; ends where the run ended.\n";
    for (const Entry& e : done) {
        if (e.frame != 0) {
            out << "press after frame " << e.frame << "\n";
        } else {
            out << "press at " << e.cycle << "cycles\n";
        }
    }
    out << "wait until " << end_ << "cycles\n";
    return out.str();
}

void Recorder::write(const std::string& path, const std::string& image, double clock_hz) const {
    AtomicFile f(path);
    const std::string t = text(image, clock_hz);
    // A short write throws before commit() is reached.
    if (std::fwrite(t.data(), 1, t.size(), f.get()) != t.size()) {
        throw OutputError("cannot write '" + path + "'");
    }
    f.commit();
}

// ---------------------------------------------------------------- runner

namespace {

// Carries what was seen when a step did not hold. run() catches it and adds the scenario's name,
// the line and the step's text.
class Failed : public std::exception {
public:
    explicit Failed(std::string seen) : seen_(std::move(seen)) {}
    const char* what() const noexcept override { return seen_.c_str(); }

private:
    std::string seen_;
};

std::string rgb_text(const Rgb& c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

class Runner {
public:
    Runner(Emulator& emu, double clock_hz, Recorder* recorder)
        : emu_(emu), hz_(clock_hz), recorder_(recorder) {
        // Left at 0 when the image has no such symbol; key_flag() then throws, so the failure
        // comes only with a step that reads the flag.
        if (auto sym = emu.image().symbol("key_flag")) key_flag_addr_ = sym->address();
    }

    void step(const Step& s) {
        switch (s.op) {
            case Op::Press:
            case Op::Hold:
                reach(s.when);
                press();
                // A timed hold raises its press at the start and then only lets the time pass.
                if (s.op == Op::Hold && s.cycles != 0) advance_to(emu_.cycles() + s.cycles);
                break;
            case Op::Release:
                reach(s.when);  // the contact opens: the button raises nothing on release
                break;
            case Op::Bounce:
                reach(s.when);
                // n contacts have n - 1 gaps: 3 contacts with 3,000 cycles between them press at
                // t, t + 3,000 and t + 6,000.
                for (uint64_t n = 0; n < s.count; ++n) {
                    if (n != 0) advance_to(emu_.cycles() + s.cycles);
                    press();
                }
                break;
            case Op::WaitTime: advance_to(emu_.cycles() + s.cycles); break;
            case Op::WaitUntil:
                if (s.cycles < emu_.cycles()) throw Failed("the clock already reads " + now());
                advance_to(s.cycles);
                break;
            // Relative to now: with 10 frames sent, 'wait frames 3' runs to 13, while 'wait frame
            // 13' names the same target directly and fails if the count is already past it.
            case Op::WaitFrames: frames(emu_.latches() + s.count, s); break;
            case Op::WaitFrame:
                if (emu_.latches() > s.count) throw Failed("frame " + std::to_string(s.count) + " has passed: " + now());
                frames(s.count, s);
                break;
            case Op::WaitEffect:
                until(s, wait_timeout(s), false, true, [&] { return emu_.effect() == static_cast<int>(s.count); },
                      [&] { return "effect " + std::to_string(emu_.effect()) + " running"; });
                break;
            case Op::WaitEffectChange: {
                // Must be taken before running on. The change is complete when another effect
                // runs, or when the firmware goes idle from a selection. The gap between two calls
                // of one effect, with key_flag still set, satisfies neither part.
                const int from = current_selection();
                until(s, wait_timeout(s), false, true,
                      [&] { return emu_.effect() != 0 ? emu_.effect() != from : idle() && from != 0; },
                      [&] { return "still effect " + std::to_string(from); });
                break;
            }
            case Op::ExpectEffect:
                // With no timeout given, the test is made once at the current cycle.
                until(s, s.timeout.value_or(0), false, true,
                      [&] { return s.count == 0 ? idle() : emu_.effect() == static_cast<int>(s.count); },
                      [&] {
                          return (emu_.effect() != 0 ? "effect " + std::to_string(emu_.effect()) + " running"
                                                     : std::string("no effect running")) +
                                 ", key_flag " + std::to_string(key_flag());
                      });
                break;
            case Op::WaitIdle:
                until(s, wait_timeout(s), false, true, [&] { return idle(); },
                      [&] { return "effect " + std::to_string(emu_.effect()) + ", key_flag " + std::to_string(key_flag()); });
                break;
            case Op::WaitLed:
            case Op::ExpectLed:
                // One test for both steps, which differ only in the default timeout. has_frame()
                // comes first, since shown() gives zeros for a driver outside the chain, and those
                // would equal 'off'.
                until(s, s.op == Op::WaitLed ? wait_timeout(s) : s.timeout.value_or(0), true, false,
                      [&] { return has_frame(s.driver) && led(s.driver, s.led) == s.colour; },
                      [&] {
                          if (!has_frame(s.driver)) return no_frame(s.driver);
                          return "LED " + std::to_string(s.driver) + "." + std::to_string(s.led) + " shows " +
                                 rgb_text(led(s.driver, s.led)) + ", expected " + rgb_text(s.colour);
                      });
                break;
            case Op::ExpectFrame:
                until(s, s.timeout.value_or(0), true, false,
                      [&] { return has_frame(s.driver) && shown(s.driver) == s.frame; },
                      [&] { return has_frame(s.driver) ? frame_difference(s) : no_frame(s.driver); });
                break;
            case Op::ExpectKeyFlag: key_flag_step(s); break;
            case Op::ExpectSilence: silence(s); break;
            case Op::ExpectFrames:
                // The emulator does not run here: the total so far must match exactly.
                if (emu_.latches() != s.count) {
                    throw Failed(std::to_string(emu_.latches()) + " frames sent, expected " + std::to_string(s.count));
                }
                break;
        }
    }

    std::string now() const {
        std::ostringstream o;
        o << "cycle " << emu_.cycles() << " (" << std::fixed << std::setprecision(3)
          << static_cast<double>(emu_.cycles()) * 1000.0 / hz_ << " ms), frame " << emu_.latches();
        return o.str();
    }

private:
    uint64_t wait_timeout(const Step& s) const {
        return s.timeout.value_or(static_cast<uint64_t>(hz_ * static_cast<double>(kDefaultWaitSeconds)));
    }

    // Other stop reasons are left to the callers, which test their own goal again after the run.
    void check(StopReason r) {
        if (r == StopReason::Fault) throw Failed("the emulated core faulted: " + emu_.fault().describe());
        if (r == StopReason::Interrupted) throw Failed("interrupted");
    }

    // A press placed after a frame is recorded by its cycle too, since reach() has already run to
    // it.
    void press() {
        if (recorder_) recorder_->press_at(emu_.cycles());
        emu_.press_now();
    }

    void advance_to(uint64_t cycle) {
        while (emu_.cycles() < cycle) check(emu_.run_until_cycle(cycle));
    }

    // Runs to the step's starting point; a step without one starts where the clock stands. A point
    // already passed is a failure and not a late press, while being exactly there is fine.
    void reach(const When& w) {
        if (w.kind == When::AtCycle) {
            if (w.value < emu_.cycles()) {
                throw Failed("the time " + std::to_string(w.value) + " cycles has passed: " + now());
            }
            advance_to(w.value);
        } else if (w.kind == When::AfterFrame) {
            if (emu_.latches() > w.value) {
                throw Failed("frame " + std::to_string(w.value) + " has passed: " + now());
            }
            while (emu_.latches() < w.value) check(emu_.run_until_latches(w.value));
        }
    }

    void frames(uint64_t target, const Step& s) {
        const uint64_t deadline = emu_.cycles() + wait_timeout(s);
        // The goal is tested before the deadline, so a frame that latches exactly at the deadline
        // still counts.
        while (emu_.latches() < target) {
            if (emu_.cycles() >= deadline) {
                throw Failed("timed out at " + now() + " waiting for frame " + std::to_string(target));
            }
            Until u;
            u.latches = target;
            u.cycle = deadline;
            check(emu_.run(u));
        }
    }

    // Runs until `holds` is true, looking after every latch and/or effect
    // change, for at most `timeout` cycles.
    template <typename Holds, typename Seen>
    void until(const Step&, uint64_t timeout, bool on_latch, bool on_effect, Holds holds, Seen seen) {
        // Test, then deadline, then run: a zero timeout tests once without running, and a state
        // reached right at the deadline gets a last look.
        const uint64_t deadline = emu_.cycles() + timeout;
        for (;;) {
            if (holds()) return;
            if (emu_.cycles() >= deadline) {
                throw Failed((timeout == 0 ? "at " : "timed out at ") + now() + ": " + seen());
            }
            Until u;
            u.cycle = deadline;
            if (on_latch) u.latches = emu_.latches() + 1;
            u.effect_change = on_effect;
            check(emu_.run(u));
        }
    }

    int key_flag() const {
        if (key_flag_addr_ == 0) throw Failed("the image has no key_flag");
        return emu_.read_memory(key_flag_addr_, 1)[0];
    }
    bool idle() const { return emu_.effect() == 0 && key_flag() == 0; }
    // The running effect or, between two calls while key_flag is still set, the last one that ran;
    // 0 when neither applies.
    int current_selection() const {
        if (emu_.effect() != 0) return emu_.effect();
        const auto& runs = emu_.effect_runs();
        if (!runs.empty() && key_flag() != 0) return runs.back().effect;
        return 0;
    }

    void key_flag_step(const Step& s) {
        const auto want = static_cast<int>(s.count);
        if (key_flag() == want) return;
        const uint64_t timeout = s.timeout.value_or(0);
        if (timeout == 0) throw Failed("at " + now() + ": key_flag is " + std::to_string(key_flag()));
        Until u;
        u.cycle = emu_.cycles() + timeout;
        // The flag is read from memory and can change without a latch, so the run watches it
        // through a condition.
        u.condition = [&] { return key_flag() == want; };
        check(emu_.run(u));
        if (key_flag() != want) {
            throw Failed("timed out at " + now() + ": key_flag is " + std::to_string(key_flag()));
        }
    }

    // A span of s.cycles without a line change that starts within the timeout.
    void silence(const Step& s) {
        // Example: at cycle 1,000, 500 quiet cycles are wanted with a timeout of 2,000, so the
        // span must begin by 3,000. A change at 1,200 is found at 1,500 and moves the start to
        // 1,200 and the end to 1,700. Without a timeout, a change after the present cycle fails
        // the step.
        const uint64_t latest_start = emu_.cycles() + s.timeout.value_or(0);
        const auto& link = emu_.board().link;
        uint64_t start = std::max(emu_.cycles(), link.line_changes() ? link.last_change_time() : 0);
        for (;;) {
            if (start > latest_start) {
                throw Failed("a link line changed at cycle " + std::to_string(link.last_change_time()) +
                             ", inside the span; no silence began in time; now " + now());
            }
            // Taken before running on. However many changes fall in the span, the last of them is
            // the earliest possible new start.
            const uint64_t changes = link.line_changes();
            advance_to(start + s.cycles);
            // advance_to() runs the emulator, which moves the observer's count.
            // cppcheck-suppress knownConditionTrueFalse
            if (link.line_changes() == changes) return;
            start = link.last_change_time();
        }
    }

    // A driver shows a colour only once it has taken a grayscale frame.
    bool has_frame(int driver) const {
        const auto& st = emu_.board().link.shown();
        return driver >= 1 && static_cast<size_t>(driver) <= st.size() && st[static_cast<size_t>(driver - 1)].has_gs;
    }
    static std::string no_frame(int driver) {
        return "driver " + std::to_string(driver) + " has taken no grayscale frame yet";
    }
    std::array<uint16_t, 48> shown(int driver) const {
        const auto& st = emu_.board().link.shown();
        if (driver < 1 || static_cast<size_t>(driver) > st.size()) return {};
        return st[static_cast<size_t>(driver - 1)].gs;
    }
    Rgb led(int driver, int n) const {
        const auto f = shown(driver);
        const size_t i = 3 * static_cast<size_t>(n);
        return {f[i], f[i + 1], f[i + 2]};
    }
    std::string frame_difference(const Step& s) const {
        const auto f = shown(s.driver);
        // 48 marks that no difference has been found yet. Channel 16 is named as 16 % 3 = 1,
        // green, of LED 16 / 3 = 5.
        size_t differ = 0, first = 48;
        for (size_t i = 0; i < 48; ++i) {
            if (f[i] != s.frame[i]) {
                ++differ;
                if (first == 48) first = i;
            }
        }
        if (first == 48) return "frame matches";
        static const char* const kColour[] = {"red", "green", "blue"};
        return "driver " + std::to_string(s.driver) + " shows channel " + std::to_string(first) + " (" +
               kColour[first % 3] + " of LED " + std::to_string(first / 3) + ") = " + std::to_string(f[first]) +
               ", expected " + std::to_string(s.frame[first]) + "; " + std::to_string(differ) +
               " of 48 channels differ";
    }

    Emulator& emu_;
    double hz_;
    Recorder* recorder_;
    uint32_t key_flag_addr_ = 0;
};

}  // namespace

// Plays the steps until the first failure; later steps build on the state earlier ones leave, so
// none is tried after it. Only Failed becomes a result, and other exceptions pass to the caller.
// `log` and `recorder` may be null.
Result run(const Scenario& scenario, Emulator& emu, double clock_hz, std::ostream* log, Recorder* recorder) {
    Runner runner(emu, clock_hz, recorder);
    Result result;
    for (const Step& s : scenario.steps) {
        try {
            runner.step(s);
        } catch (const Failed& f) {
            result.exit_code = 1;
            result.failure = scenario.name + ":" + std::to_string(s.line) + ": failed: " + s.text + ": " + f.what();
            if (log) *log << "  FAIL " << std::setw(4) << s.line << "  " << s.text << "\n" << result.failure << "\n";
            return result;
        }
        ++result.steps_passed;
        if (log) *log << "  ok   " << std::setw(4) << s.line << "  " << s.text << "   [" << runner.now() << "]\n";
    }
    if (log) *log << scenario.name << ": " << result.steps_passed << " steps passed\n";
    return result;
}

// ---------------------------------------------------------------- ledsim

void add_options(CLI::App& app, CliOptions& opts) {
    // Only binds the options to `opts`; Session's constructor opens the files.
    const char* group = "Scenarios and checks";
    app.add_option("--scenario", opts.scenario,
                   "Scenario file: presses, waits and expectations in virtual time (see docs/scenarios.md);\n"
                   "exit 1 with the first failing step, 2 on a malformed file")
        ->type_name("FILE")
        ->group(group);
    app.add_option("--record", opts.record, "Write the run's presses to FILE as a scenario that replays the run")
        ->type_name("FILE")
        ->group(group);
    app.add_option("--compare", opts.compare,
                   "Golden frame log (.jsonl as written by --frames): report the first differing frame and\n"
                   "how many differ, exit 1 on a difference; without a stop option the run lasts as many frames")
        ->type_name("FRAMES.jsonl")
        ->group(group);
    app.add_flag("--link-report", opts.link_report,
                 "Report the link: bits per latch against the chain, protocol faults, frames per second,\n"
                 "frame time min/median/max and each pause between frames")
        ->group(group);
}

// The sinks live here on the heap, so the objects the emulator feeds are the same ones finish()
// reads. Each optional is empty when its option was not given.
struct Session::Parts {
    CliOptions opts;
    RunInfo info;
    std::optional<Scenario> scenario;
    std::optional<compare::Comparison> comparison;
    std::optional<LinkReport> report;
    std::optional<Recorder> recorder;
};

Session::Session(const CliOptions& opts, const RunInfo& info) : p_(std::make_unique<Parts>()) {
    p_->opts = opts;
    p_->info = info;
    // Inputs are loaded before the emulator runs, so a malformed scenario throws at the start.
    if (!opts.scenario.empty()) p_->scenario = read(opts.scenario, {info.clock_hz, info.drivers});
    if (!opts.compare.empty()) p_->comparison = compare::Comparison::from_file(opts.compare, info.clock_hz);
    if (opts.link_report) p_->report.emplace();
    if (!opts.record.empty()) {
        // Tested now because the file itself is written only in finish(), after the whole run.
        check_writable(opts.record);
        p_->recorder.emplace();
    }
}

Session::~Session() = default;

void Session::attach(Emulator& emu) {
    if (p_->comparison) emu.add_sink(*p_->comparison);
    if (p_->report) emu.add_sink(*p_->report);
    if (p_->recorder) emu.add_sink(*p_->recorder);
    // begin() is called by hand here, so attach() has to come before the first latch that should
    // count.
    if (p_->comparison) p_->comparison->begin(p_->info);
    if (p_->report) p_->report->begin(p_->info);
    if (p_->recorder) p_->recorder->begin(p_->info);
}

bool Session::has_scenario() const { return p_->scenario.has_value(); }

// Lets the caller size a run by the golden log; nullopt when there is nothing to compare.
std::optional<uint64_t> Session::frames_needed() const {
    if (!p_->comparison) return std::nullopt;
    return p_->comparison->frames_expected();
}

// For presses made outside the scenario. Those of its steps reach the recorder through
// Runner::press() and would be listed twice if reported here too.
void Session::pressed_at(uint64_t cycle) {
    if (p_->recorder) p_->recorder->press_at(cycle);
}

void Session::pressed_after_frame(uint64_t frame) {
    if (p_->recorder) p_->recorder->press_after_frame(frame);
}

int Session::run_scenario(Emulator& emu, std::ostream& out) {
    if (!p_->scenario) return 0;
    out << "scenario " << p_->scenario->name << " (" << p_->scenario->steps.size() << " steps)\n";
    const Result r = run(*p_->scenario, emu, p_->info.clock_hz, &out, p_->recorder ? &*p_->recorder : nullptr);
    if (r.exit_code != 0 || !p_->comparison) return r.exit_code;
    // The golden log may reach further than the scenario: run on until it is
    // complete (a run that never gets there shows as missing frames).
    const uint64_t limit =
        emu.cycles() + static_cast<uint64_t>(p_->info.clock_hz * static_cast<double>(kDefaultWaitSeconds));
    while (emu.latches() < p_->comparison->frames_expected() && emu.cycles() < limit) {
        Until u;
        u.latches = p_->comparison->frames_expected();
        u.cycle = limit;
        const StopReason why = emu.run(u);
        if (why == StopReason::Fault || why == StopReason::Interrupted) break;
    }
    // The verdict on the golden log comes from finish(), so the caller needs both return values.
    return 0;
}

int Session::finish(uint64_t end_cycle, std::ostream& out) {
    int status = 0;
    if (p_->comparison) {
        p_->comparison->end(end_cycle);
        // A difference sets the status but stops neither the link report nor the recording.
        if (!p_->comparison->print(out, p_->opts.compare)) status = 1;
    }
    if (p_->report) {
        p_->report->end(end_cycle);
        p_->report->print(out);
    }
    if (p_->recorder) {
        // end() comes before write() because text() closes the script with the end cycle.
        p_->recorder->end(end_cycle);
        p_->recorder->write(p_->opts.record, p_->info.image, p_->info.clock_hz);
        out << "recorded the presses to " << p_->opts.record << "\n";
    }
    return status;
}

}  // namespace sim::scenario
