// Scenario files: the parser of the step language (one step a line, tokens
// with their columns for the error messages) and of times with their units.
#include "sim/checks/scenario.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "sim/core/decimal.h"

namespace sim::checks {

ParseError::ParseError(const std::string& file, int line, int column, const std::string& message)
    : std::runtime_error(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message),
      file_(file),
      message_(message),
      line_(line),
      column_(column) {}

namespace {

// Upper bound for times and frame counts. The runner adds such a value to the current cycle or
// frame count, and two values of up to 2^62 sum to at most 2^63, so a uint64_t does not wrap.
constexpr uint64_t kMaxCycle = uint64_t{1} << 62;
// Cannot clash with a written spacing, because parse_time() rejects anything above kMaxCycle.
// parse_scenario() replaces it with real cycles.
constexpr uint64_t kDefaultSpacing = UINT64_MAX;  // a bounce without "spacing"

bool all_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Reads an unsigned decimal number and gives nullopt for an empty string, a sign, a point or a
// value above max. Callers check their own minimum.
std::optional<uint64_t> whole(const std::string& s, uint64_t max) {
    // Eighteen digits always fit in 64 bits, so std::stoull cannot throw here. Leading zeros count
    // towards the limit.
    if (!all_digits(s) || s.size() > 18) return std::nullopt;
    const uint64_t v = std::stoull(s);
    if (v > max) return std::nullopt;
    return v;
}

// A word of the line with the place where it began, kept so that an error found later can still
// point at it.
struct Token {
    std::string text;
    int column;  // 1-based
};

// The parser of one line: tokens with their columns, consumed left to right.
class Line {
public:
    // Splits the whole line up front. '\r' counts as a blank, so files with CRLF line ends give
    // the same tokens as files with LF. Columns count bytes: a tab is one column and a two-byte
    // character is two.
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
        // One column past the last visible character, where errors about a missing word point. For
        // "wait" the last index is 3, giving column 5. On a blank line npos + 2 wraps round to 1.
        end_column_ = static_cast<int>(text.find_last_not_of(" \t\r") + 2);
    }

    bool empty() const { return tokens_.empty(); }
    bool done() const { return pos_ >= tokens_.size(); }
    // Needs a token to be left, so test done() first, as next_is() does.
    const Token& peek() const { return tokens_[pos_]; }
    bool next_is(const char* word) const { return !done() && peek().text == word; }

    // Returns the error instead of throwing it, so a function with a return value can end in a
    // visible throw, as parse_step() does.
    ParseError error_at(int column, const std::string& message) const {
        return ParseError(file_, number_, column, message);
    }
    [[noreturn]] void fail_at(int column, const std::string& message) const {
        throw error_at(column, message);
    }
    // Points at the next unread token, or past the end if none is left. Call it before taking the
    // token at fault; once that is consumed, use fail_at() with its saved column.
    [[noreturn]] void fail(const std::string& message) const {
        fail_at(done() ? end_column_ : peek().column, message);
    }

    // `what` names the expected item for the error at the end of the line. The returned reference
    // stays valid for the life of the Line, since tokens_ does not change after the constructor.
    const Token& take(const char* what) {
        if (done()) fail(std::string("expected ") + what + " at the end of the line");
        return tokens_[pos_++];
    }
    void expect_word(const char* word) {
        const Token& t = take(word);
        if (t.text != word) fail_at(t.column, std::string("expected '") + word + "', found '" + t.text + "'");
    }

    // Converts to cycles at the clock in the context, so later code sees cycles only. At 16 MHz
    // "1.5s" gives 24000000. The reason from parse_time() becomes the message, placed at the
    // token's column.
    uint64_t time() {
        const Token& t = take("a time (250000cycles, 80us, 12ms, 1.5s)");
        std::string why;
        const auto v = parse_time(t.text, ctx_.clock_hz, &why);
        if (!v) fail_at(t.column, why);
        return *v;
    }
    // Both bounds are inclusive. whole() checks the upper one and the syntax, this method the
    // lower one, and all of these failures share one message that shows the range.
    uint64_t number(const char* what, uint64_t min, uint64_t max) {
        const Token& t = take(what);
        const auto v = whole(t.text, max);
        if (!v || *v < min) {
            fail_at(t.column, std::string("bad ") + what + " '" + t.text +
                                  "': expected a whole number from " + std::to_string(min) + " to " +
                                  std::to_string(max));
        }
        return *v;
    }
    // Takes a token rather than consuming one, because colour() passes in pieces cut from a single
    // token.
    uint16_t channel_value(const Token& t) const {
        const auto v = whole(t.text, 65535);
        if (!v) fail_at(t.column, "bad grayscale value '" + t.text + "': expected 0 to 65535");
        return static_cast<uint16_t>(*v);
    }

    std::string chain() const {
        return "the chain has " + std::to_string(ctx_.drivers) + (ctx_.drivers == 1 ? " driver" : " drivers");
    }
    // Gives a driver number from 1 to the length of the chain. The runner subtracts 1 when it
    // indexes the drivers' states.
    int driver() {
        const Token& t = take("a driver number");
        const auto v = whole(t.text, 1000);
        if (!v || *v < 1) fail_at(t.column, "bad driver '" + t.text + "': drivers count from 1");
        if (*v > static_cast<uint64_t>(ctx_.drivers))
            fail_at(t.column, "no driver " + t.text + ": " + chain());
        return static_cast<int>(*v);
    }

    // "L" or "D.L".
    void led(int& driver, int& led) {
        // Without a dot the LED belongs to driver 1: "7" is driver 1, LED 7, and "2.7" is driver
        // 2, LED 7. Drivers count from 1 but LEDs from 0.
        const Token& t = take("an LED (L or D.L)");
        std::string d = "1", l = t.text;
        if (const auto dot = t.text.find('.'); dot != std::string::npos) {
            d = t.text.substr(0, dot);
            l = t.text.substr(dot + 1);
        }
        // A missing half, as in "2." or ".7", is an empty string, and a second dot stays in the
        // LED part. whole() refuses both.
        const auto dv = whole(d, 1000), lv = whole(l, 1000);
        if (!dv || !lv) fail_at(t.column, "bad LED '" + t.text + "': expected L or D.L (LED L of driver D)");
        if (*dv < 1 || *dv > static_cast<uint64_t>(ctx_.drivers)) {
            fail_at(t.column, "no LED " + t.text + ": " + chain());
        }
        if (*lv > 15) fail_at(t.column, "no LED " + t.text + ": a driver has LEDs 0 to 15");
        // The outputs are set only after all checks have passed.
        driver = static_cast<int>(*dv);
        led = static_cast<int>(*lv);
    }

    Rgb colour() {
        const Token& t = take("a colour (R,G,B or off)");
        // The same value as "0,0,0", since Rgb{} is zeroed.
        if (t.text == "off") return Rgb{};
        Rgb c{};
        size_t start = 0;
        for (int k = 0; k < 3; ++k) {
            const size_t comma = t.text.find(',', start);
            const bool last = k == 2;
            // The first two values must be followed by a comma and the third must not. "1,2"
            // therefore fails at the second value and "1,2,3,4" at the third.
            if (last != (comma == std::string::npos)) {
                fail_at(t.column,
                        "bad colour '" + t.text + "': expected R,G,B (three values 0 to 65535) or off");
            }
            const std::string part = t.text.substr(start, last ? std::string::npos : comma - start);
            // The piece gets its own column, so the error points into the token. In "1,70000,3" at
            // column 10 the second value starts at offset 2 and is reported at column 12.
            const Token p{part, t.column + static_cast<int>(start)};
            c[static_cast<size_t>(k)] = channel_value(p);
            start = comma + 1;
        }
        return c;
    }

    // [at TIME | after frame N]
    bool when(When& w) {
        // Consumes one clause and returns true, or leaves the line as it is and returns false, so
        // parse_button() can call it in a loop. A second clause fails before its word is consumed,
        // so the error points at that word.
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
            // Frames count from 1, and frame N is the Nth latch.
            w = {When::AfterFrame, number("frame number", 1, kMaxCycle)};
            return true;
        }
        return false;
    }
    bool timeout(std::optional<uint64_t>& t) {
        // The timeout is optional. Its absence leaves `t` empty, which the runner reads as a
        // default wait for wait steps and as "now" for expect steps.
        if (!next_is("timeout")) return false;
        if (t) fail("a step has one timeout");
        ++pos_;
        t = time();
        return true;
    }
    // Call it last in each form of a step, otherwise trailing words would be accepted without
    // notice.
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
    // Held by reference, so the Context must outlive the Line.
    const Context& ctx_;
    std::vector<Token> tokens_;
    // Index of the next unread token. It only moves forward, so the grammar is decided by looking
    // one word ahead.
    size_t pos_ = 0;
    int end_column_ = 1;
};

// press | release | hold [for TIME] | bounce N [spacing TIME], each [at TIME | after frame N].
// `held`: a hold without a duration is in force until its release.
Step parse_button(Line& in, const Token& word, bool& held) {
    // Must have an entry for each word that parse_step() sends here, since at() throws
    // std::out_of_range for any other.
    static const std::map<std::string, Op> kOps = {
        {"press", Op::Press}, {"release", Op::Release}, {"hold", Op::Hold}, {"bounce", Op::Bounce}};
    Step s;
    s.op = kOps.at(word.text);
    if (s.op == Op::Bounce) {
        s.count = in.number("contact count", 1, 1000);
        s.cycles = 0;
    }
    bool spacing = false, duration = false;
    // Takes the clauses in any order, so "hold at 5ms for 2ms" equals "hold for 2ms at 5ms". A
    // repeated spacing or duration matches no branch, ends the loop and is reported by finish() as
    // unexpected.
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
    // The state of the button is checked after the syntax, with the column of the step's first
    // word, because the line is fully consumed by now.
    if (s.op == Op::Release) {
        if (!held) in.fail_at(word.column, "release without a hold before it");
        held = false;
    } else {
        // An open hold bars press, hold and bounce alike until a release. A hold with a duration
        // ends by itself and never sets `held`, so no release may follow it.
        if (held) in.fail_at(word.column, "'" + word.text + "' while the button is held: release it first");
        if (s.op == Op::Hold && !duration) held = true;
    }
    return s;
}

// wait TIME | until TIME | frames N | frame N | effect N | effect change | idle | led L COLOUR
Step parse_wait(Line& in) {
    // The two forms that name a time return early, since they are their own limit. The other forms
    // wait for an event and may end in a timeout.
    Step s;
    if (in.next_is("until")) {
        in.take("until");
        s.op = Op::WaitUntil;
        s.cycles = in.time();
        in.finish();
        return s;
    }
    if (in.next_is("frames")) {
        in.take("frames");
        s.op = Op::WaitFrames;
        s.count = in.number("frame count", 1, kMaxCycle);
    } else if (in.next_is("frame")) {
        in.take("frame");
        s.op = Op::WaitFrame;
        s.count = in.number("frame number", 1, kMaxCycle);
    } else if (in.next_is("effect")) {
        in.take("effect");
        if (in.next_is("change")) {
            in.take("change");
            s.op = Op::WaitEffectChange;
        } else {
            s.op = Op::WaitEffect;
            s.count = in.number("effect number", 1, 13);
        }
    } else if (in.next_is("idle")) {
        in.take("idle");
        s.op = Op::WaitIdle;
    } else if (in.next_is("led")) {
        in.take("led");
        s.op = Op::WaitLed;
        in.led(s.driver, s.led);
        s.colour = in.colour();
    } else {
        if (in.done()) in.fail("expected a time, until, frames, frame, effect, idle or led after 'wait'");
        const Token& t = in.peek();
        // The first character decides which error a reader sees. Something like "5" or "-3" goes
        // on to time() and gets its message about numbers and units, while a word is reported as
        // an unknown wait. Tokens are never empty, so text[0] exists.
        const bool numeric = std::string("0123456789.-+").find(t.text[0]) != std::string::npos;
        if (!numeric) {
            in.fail_at(t.column, "unknown wait '" + t.text +
                                     "': expected a time, until, frames, frame, effect, idle or led");
        }
        s.op = Op::WaitTime;
        s.cycles = in.time();
        in.finish();
        return s;
    }
    in.timeout_only(s);
    return s;
}

// expect frame [driver D] (all COLOUR | 48 channel values)
void parse_expect_frame(Line& in, Step& s) {
    // Fills the step but does not finish the line; parse_expect() then takes the timeout.
    s.op = Op::ExpectFrame;
    if (in.next_is("driver")) {
        in.take("driver");
        s.driver = in.driver();
    }
    if (in.next_is("all")) {
        in.take("all");
        const Rgb c = in.colour();
        // Spreads one colour over the 16 LEDs in channel order, three channels to an LED. Green of
        // LED 5 lands at 3 * 5 + 1 = 16.
        for (size_t n = 0; n < 16; ++n)
            for (size_t k = 0; k < 3; ++k) s.frame[3 * n + k] = c[k];
        return;
    }
    for (size_t i = 0; i < 48; ++i) {
        // Stopping at "timeout" as well as at the end lets the message say how many values were
        // found, instead of calling "timeout" a bad value.
        if (in.done() || in.peek().text == "timeout") {
            in.fail("a whole frame needs 48 channel values (channel 0 first) or 'all COLOUR'; found " +
                    std::to_string(i));
        }
        s.frame[i] = in.channel_value(in.take("a channel value"));
    }
}

// expect led L COLOUR | frame ... | frames N | key_flag N | effect (N | idle) | silence TIME
Step parse_expect(Line& in) {
    Step s;
    const Token& what = in.take("led, frame, frames, key_flag, effect or silence after 'expect'");
    if (what.text == "led") {
        s.op = Op::ExpectLed;
        in.led(s.driver, s.led);
        s.colour = in.colour();
    } else if (what.text == "frame") {
        parse_expect_frame(in, s);
    } else if (what.text == "frames") {
        s.op = Op::ExpectFrames;
        // Zero is allowed here, to state that nothing has been sent. The check is on the count at
        // that moment, so no timeout may follow.
        s.count = in.number("frame count", 0, kMaxCycle);
        in.finish();
        return s;
    } else if (what.text == "key_flag") {
        s.op = Op::ExpectKeyFlag;
        s.count = in.number("key_flag value", 0, 255);
    } else if (what.text == "effect") {
        s.op = Op::ExpectEffect;
        if (in.next_is("idle")) {
            in.take("idle");
            // Zero stands for idle and cannot be mistaken for an effect, as written effect numbers
            // start at 1. The runner tests for it.
            s.count = 0;
        } else {
            s.count = in.number("effect number", 1, 13);
        }
    } else if (what.text == "silence") {
        s.op = Op::ExpectSilence;
        // Saved before time() consumes the token. The 0 for an empty rest is never shown, since
        // time() throws first.
        const int column = in.done() ? 0 : in.peek().column;
        s.cycles = in.time();
        if (s.cycles == 0) in.fail_at(column, "a silence needs a time above zero");
    } else {
        in.fail_at(what.column, "unknown expectation '" + what.text +
                                    "': expected led, frame, frames, key_flag, effect or silence");
    }
    in.timeout_only(s);
    return s;
}

// "timing core|one [flash-wait N] [bus-wait N]": the time model the
// scenario's cycles were written under (a recording names its own).
core::TimingOptions parse_timing(Line& in) {
    // The model comes first, then the wait states in either order. An option left out keeps the
    // default of TimingOptions.
    core::TimingOptions t;
    const Token& model = in.take("a time model (core or one)");
    if (model.text == "core") {
        t.model = core::Timing::Core;
    } else if (model.text == "one") {
        t.model = core::Timing::One;
    } else {
        in.fail_at(model.column, "unknown time model '" + model.text + "': expected core or one");
    }
    bool flash = false, bus = false;
    while (!in.done()) {
        const Token& key = in.take("flash-wait or bus-wait");
        // The flag is part of the condition, so a repeated option falls through to the error
        // below.
        if (key.text == "flash-wait" && !flash) {
            t.flash_wait = static_cast<uint32_t>(in.number("wait states", 0, 15));
            flash = true;
        } else if (key.text == "bus-wait" && !bus) {
            t.bus_wait = static_cast<uint32_t>(in.number("wait states", 0, 15));
            bus = true;
        } else {
            in.fail_at(key.column,
                       "unexpected '" + key.text + "': expected flash-wait N or bus-wait N, each once");
        }
    }
    return t;
}

// Reads the first word and hands the rest of the line to the parser for it. `held` is carried from
// line to line by the caller, as only the button steps use it.
Step parse_step(Line& in, bool& held) {
    const Token& word = in.take("a step");
    const std::string& w = word.text;
    if (w == "press" || w == "release" || w == "hold" || w == "bounce") return parse_button(in, word, held);
    if (w == "wait") return parse_wait(in);
    if (w == "expect") return parse_expect(in);
    throw in.error_at(word.column, "unknown step '" + w +
                                       "': expected press, hold, release, bounce, wait or expect"
                                       " (or a timing line first)");
}

}  // namespace

// Returns the cycles, or nullopt with the reason in `why`. `why` may be null if the caller needs
// no reason.
std::optional<uint64_t> parse_time(const std::string& token, double clock_hz, std::string* why) {
    auto bad = [&](const std::string& m) -> std::optional<uint64_t> {
        if (why) *why = "bad time '" + token + "': " + m;
        return std::nullopt;
    };
    struct Unit {
        const char* suffix;
        double seconds;  // 0: cycles
    };
    // The order matters because the first matching suffix decides. The other units all end in "s",
    // so "s" must stay last; placed first, it would split "80us" into "80u" and "s". The third
    // entry is the micro sign in UTF-8.
    static constexpr Unit kUnits[] = {
        {"cycles", 0}, {"us", 1e-6}, {"\xC2\xB5s", 1e-6}, {"ms", 1e-3}, {"s", 1.0}};
    for (const Unit& u : kUnits) {
        const size_t n = std::strlen(u.suffix);
        if (token.size() < n || token.compare(token.size() - n, n, u.suffix) != 0) continue;
        const std::string number = token.substr(0, token.size() - n);
        // Cycles stay integers throughout, since a double is exact only up to 2^53.
        if (u.seconds == 0) {
            const auto v = whole(number, kMaxCycle);
            if (!v) return bad("cycles are a whole number");
            return v;
        }
        if (!core::is_decimal(number)) return bad("expected a number before the unit");
        // strtod sets errno on a range error but does not clear it on success.
        errno = 0;
        // Rounds to the nearest cycle: 80us at 16 MHz is 1280, and 1us at 1.5 MHz is 1.5, which
        // becomes 2.
        const double cycles = std::round(std::strtod(number.c_str(), nullptr) * u.seconds * clock_hz);
        // The range is checked before the cast, because converting a double that does not fit into
        // uint64_t is undefined.
        if (errno != 0 || !std::isfinite(cycles) || cycles > static_cast<double>(kMaxCycle)) {
            return bad("out of range");
        }
        return static_cast<uint64_t>(cycles);
    }
    return bad("expected a number with a unit: cycles, us, ms or s (250000cycles, 80us, 12ms, 1.5s)");
}

// Parses line by line, and the first error ends it with a ParseError. `name` is the file shown in
// messages. Text without steps is accepted here; read_scenario() refuses it.
Scenario parse_scenario(const std::string& text, const std::string& name, const Context& ctx) {
    Scenario sc;
    sc.name = name;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    bool held = false;
    while (std::getline(in, raw)) {
        // Counts blank and comment lines too, so the numbers match an editor's.
        ++number;
        std::string body = raw;
        // Cutting only the tail leaves the columns of the remaining tokens as they were.
        if (const auto hash = body.find('#'); hash != std::string::npos) body.erase(hash);
        Line line(name, number, body, ctx);
        if (line.empty()) continue;
        if (line.next_is("timing")) {
            line.take("timing");
            if (sc.timing)
                line.fail_at(
                    1, "a second timing line (the first is line " + std::to_string(sc.timing_line) + ")");
            // One time model holds for the whole scenario, so it must be known before any step.
            if (!sc.steps.empty()) line.fail_at(1, "the timing line comes before the first step");
            sc.timing = parse_timing(line);
            sc.timing_line = number;
            continue;
        }
        Step s = parse_step(line, held);
        // Done here because the button parser does not see the clock. At 16 MHz the default is
        // 16000 cycles.
        if (s.op == Op::Bounce && s.cycles == kDefaultSpacing) {
            s.cycles = static_cast<uint64_t>(std::llround(ctx.clock_hz / 1000.0));  // 1 ms
        }
        s.line = number;
        // The line has at least one token, so both searches succeed. The trimmed text, without its
        // comment, is what the log and the reports show.
        const auto b = body.find_first_not_of(" \t\r");
        const auto e = body.find_last_not_of(" \t\r");
        s.text = body.substr(b, e - b + 1);
        sc.steps.push_back(std::move(s));
    }
    return sc;
}

Scenario read_scenario(const std::string& path, const Context& ctx) {
    std::error_code ec;
    // On some platforms a directory opens like a file and fails only when read, so it gets its own
    // message first. With `ec` a missing path does not throw but goes on to the open below.
    if (std::filesystem::is_directory(path, ec)) {
        throw ParseError(path, 1, 1, "cannot read the scenario: it is a directory");
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    // An empty file sets the fail bit of `all`, not of `in`, so it passes the next test and ends
    // as "no steps".
    if (in) all << in.rdbuf();
    if (!in || in.bad()) {
        // Saved before the message is built, as later library calls may change errno.
        const int err = errno;
        throw ParseError(
            path, 1, 1,
            std::string("cannot read the scenario: ") + (err != 0 ? std::strerror(err) : "read error"));
    }
    Scenario sc = parse_scenario(all.str(), path, ctx);
    if (sc.steps.empty()) throw ParseError(path, 1, 1, "the scenario has no steps");
    return sc;
}

}  // namespace sim::checks
