// ledsim._ledsim: the Python binding of the emulated board (board.h). Thin:
// argument conversion, NumPy views, the GIL, and the command line's errors
// as Python exceptions. The package ledsim re-exports it (ledsim/__init__.py).
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>

#include "python/board.h"
#include "sim/capture/vcd_reader.h"
#include "sim/checks/presses.h"
#include "sim/checks/summary.h"
#include "sim/debug/coverage.h"
#include "sim/outputs/error.h"
#include "sim/outputs/frame_log.h"

namespace py = pybind11;
using pyledsim::Board;
using pyledsim::FrameStore;

namespace {

using Store = std::shared_ptr<FrameStore>;

// Between slices of a run (the GIL released): Python's pending signals. A
// KeyboardInterrupt (or any exception a handler raised) stops the run.
void check_signals() {
    // The run calls this with the GIL released, and PyErr_CheckSignals needs it, so it is taken
    // for the length of the check. The handler's exception stays set in the interpreter while
    // Interrupted unwinds the C++ run, and raise_interrupt() picks it up again.
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw pyledsim::Interrupted();
}

// After a run stopped by a signal: the handler's exception, or KeyboardInterrupt.
[[noreturn]] void raise_interrupt() {
    // error_already_set takes over the Python exception that is set, so there must be one: a
    // handler's own is kept, and KeyboardInterrupt is set when none is pending. Thrown from within
    // the translator, it passes on to pybind11's built-in one, which raises it in Python.
    if (PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
}

const char* kind_name(model::FrameKind k) { return sim::outputs::kind_name(k); }

// The values are copied into memory that NumPy owns, so the array may outlive `a`, which is often
// part of a temporary frame.
template <typename T, size_t N>
py::array_t<T> array_of(const std::array<T, N>& a) {
    py::array_t<T> out(static_cast<py::ssize_t>(N));
    std::copy(a.begin(), a.end(), out.mutable_data());
    return out;
}

// pybind11 marks an array over a capsule as writeable, so the flag is cleared in NumPy's own
// struct. Without this, Python could write into the grayscale buffer, which the store and other
// arrays share.
void make_readonly(py::array& a) {
    py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
}

// Frames are named by their position since the start of the run, kept or
// not (FrameStore): an object made before older frames were let go still
// names its own frame, and raises IndexError once that one has gone too.

// One driver's part of one latch.
struct DriverFrame {
    // Shared ownership: the object keeps the store alive even after the Board or Frames it came
    // from is gone.
    Store store;
    uint64_t index;
    size_t driver;
    model::DriverFrame get() const {  // a copy: the run may be storing frames meanwhile
        // The lock is a plain std::mutex, so code that holds it must not call another method that
        // takes it. FrameGone, thrown when the frame is no longer kept, is a std::out_of_range,
        // and pybind11 raises that as IndexError.
        const auto held = store->lock();
        return store->driver_at(index, driver);
    }
};

struct Frame {
    Store store;
    uint64_t index;
    // Rebuilds the whole latch, all its drivers included, at each call. Code that needs several
    // values should call it once and keep the result: between two calls a run in another thread
    // may let the frame go.
    model::Latch get() const {  // a copy: the run may be storing frames meanwhile
        const auto held = store->lock();
        return store->at(index);
    }
    int effect() const {
        const auto held = store->lock();
        return store->effect_at(index);
    }
    // The frame log's number, kept or not.
    uint64_t number() const {
        const auto held = store->lock();
        return store->number(index);
    }
};

struct Frames {
    Store store;
    size_t size() const {
        const auto held = store->lock();
        return store->size();
    }
    // The frames kept, as positions since the start: [first, end).
    std::pair<uint64_t, uint64_t> span() const {
        // Both ends are read under one lock: read apart, a run in another thread could let frames
        // go in between, and the pair would not belong together.
        const auto held = store->lock();
        return {store->first(), store->stored()};
    }
    // A Python index counts from the oldest kept frame, or back from the newest when negative.
    // With positions 900 to 999 kept, -1 becomes 99 and then position 999, 0 becomes 900, and 100
    // or -101 raises IndexError.
    uint64_t normalise(py::ssize_t i) const {
        const auto [first, end] = span();
        const auto n = static_cast<py::ssize_t>(end - first);
        if (i < 0) i += n;
        if (i < 0 || i >= n) throw py::index_error("frame index out of range");
        return first + static_cast<uint64_t>(i);
    }
};

// A path given as str or os.PathLike.
std::string fspath(const py::object& p) {
    // os.fspath raises TypeError for an object that is no path, such as an int. It is a Python
    // call, so callers must make it before they let go of the GIL.
    return py::str(py::module_::import("os").attr("fspath")(p)).cast<std::string>();
}

double clock_of(const Board& b) { return b.clock_hz(); }

// A point in time for a press: None (now), cycles (int), or the command
// line's press text ("12ms", "250us", "1.5s", "1000000", "frame:480").
sim::checks::Press press_point(const Board& b, const py::object& at, const char* what) {
    // A Press holds after_frame and a value, which is a cycle when after_frame is false. None
    // gives the board's present cycle, so a call without a time acts now.
    if (at.is_none()) return {false, b.cycle()};
    // bool is a subclass of int in Python, so it must be caught before the int test; True would
    // otherwise pass as cycle 1.
    if (py::isinstance<py::bool_>(at))
        throw py::type_error(std::string(what) + ": a time (\"12ms\") or cycles (int)");
    if (py::isinstance<py::int_>(at)) {
        const auto v = at.cast<long long>();
        if (v < 0)
            throw std::invalid_argument(std::string(what) + ": " + std::to_string(v) + " is not a cycle");
        return {false, static_cast<uint64_t>(v)};
    }
    if (py::isinstance<py::str>(at)) {
        try {
            // The clock turns times into cycles: 12 ms at 3 MHz is 36000 cycles. For \"frame:N\"
            // the result has after_frame set, which cycles_of() relies on.
            return sim::checks::parse_press(at.cast<std::string>(), clock_of(b));
        } catch (const sim::checks::PressError& e) {
            throw std::invalid_argument(std::string(what) + ": " + e.what());
        }
    }
    throw py::type_error(std::string(what) + ": a time (\"12ms\"), cycles (int) or \"frame:N\"");
}

// Goes through press_point(), so a span is written the way a press time is: \"1ms\" and 3000 are
// the same span at 3 MHz. A frame point is refused because its value counts frames, which cannot
// stand for a number of cycles.
uint64_t cycles_of(const Board& b, const py::object& span, const char* what) {
    const sim::checks::Press p = press_point(b, span, what);
    if (p.after_frame) throw std::invalid_argument(std::string(what) + ": a time or cycles, not a frame");
    return p.value;
}

// An address and a size from an address or a symbol name.
std::pair<uint32_t, size_t> place(const Board& b, const py::object& where, std::optional<size_t> size) {
    // A symbol's own size serves unless the caller gives one, so part of a symbol can be reached
    // by naming a smaller size.
    if (py::isinstance<py::str>(where)) {
        const sim::core::Symbol s = b.symbol(where.cast<std::string>());
        return {s.address(), size ? *size : s.size};
    }
    // Taken as 64 bits first, so that -1 and 0x100000000 are refused; cut straight to 32 bits they
    // would become 0xFFFFFFFF and 0.
    const auto a = where.cast<long long>();
    if (a < 0 || a > 0xFFFFFFFFll)
        throw std::invalid_argument("address " + std::to_string(a) + " is not 32-bit");
    if (!size) throw std::invalid_argument("a size is needed with an address");
    return {static_cast<uint32_t>(a), *size};
}

py::object fault_of(const sim::core::Emulator& emu) {
    // None stands for no fault, so emu.fault() is read only when there is one. py::cast gives the
    // Python object a copy of its own, which stays valid when the board is gone.
    if (!emu.faulted()) return py::none();
    return py::cast(emu.fault());
}

py::dict spread(const sim::checks::LinkReport::Spread& s) {
    py::dict d;
    d["min"] = s.min;
    d["median"] = s.median;
    d["max"] = s.max;
    d["count"] = s.count;
    return d;
}

py::dict link_report(Board& b) {
    const sim::checks::LinkReport& r = b.link_report();
    py::dict d;
    d["drivers"] = b.drivers();
    d["expected_bits"] = r.expected_bits();
    d["latches"] = r.latches();
    d["bad_latches"] = r.bad_latches();
    py::list groups;
    for (const auto& g : r.groups()) {
        py::dict x;
        x["first"] = g.first;
        x["last"] = g.last;
        x["bits"] = g.bits;
        x["kind"] = g.kind;
        groups.append(x);
    }
    d["groups"] = groups;
    py::list faults;
    for (const auto& f : r.faults()) faults.append(f.describe());
    d["protocol_faults"] = faults;
    d["protocol_fault_count"] = r.fault_count();
    d["frames_per_second"] = r.frames_per_second();
    d["frame_time_cycles"] = spread(r.frame_time());
    d["short_gaps_cycles"] = spread(r.short_gaps());
    py::list pauses;
    for (const auto& p : r.pauses()) {
        py::dict x;
        x["after_frame"] = p.after_frame;
        x["cycles"] = p.cycles;
        // The pause over the assumed clock: 30000 cycles at 3 MHz are 10 ms.
        x["ms"] = static_cast<double>(p.cycles) * 1000.0 / b.clock_hz();
        x["effect"] = p.effect;
        pauses.append(x);
    }
    d["pauses"] = pauses;
    d["timing_violated"] = r.timing_violated();
    d["text"] = b.link_report_text();
    return d;
}

py::array_t<uint16_t> channels_of(const model::Latch& l) {
    // A new NumPy array is not zeroed, so the loops write each of its values. A driver without a
    // grayscale frame in this latch gets a row of zeros, which keeps row d for driver d.
    // Frames.array() differs: there such a driver keeps the values it still shows.
    py::array_t<uint16_t> out({static_cast<py::ssize_t>(l.drivers.size()), py::ssize_t{48}});
    auto v = out.mutable_unchecked<2>();
    for (size_t d = 0; d < l.drivers.size(); ++d) {
        for (size_t c = 0; c < 48; ++c) {
            v(static_cast<py::ssize_t>(d), static_cast<py::ssize_t>(c)) =
                l.drivers[d].kind == model::FrameKind::Grayscale ? l.drivers[d].gs[c] : 0;
        }
    }
    return out;
}

py::object control_of(const model::DriverFrame& f) {
    // py::cast copies ctl, so the Control object may outlive `f`, which the property getters pass
    // as a temporary.
    if (f.kind != model::FrameKind::Control) return py::none();
    return py::cast(f.ctl);
}

std::string frame_repr(const Frame& f) {
    // get(), number() and effect() take the lock one after another, so if a run lets the frame go
    // between them the repr can raise IndexError. A latch at cycle 36000 with a 3 MHz clock prints
    // as 12.000 ms.
    const model::Latch& l = f.get();
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.3f", static_cast<double>(l.time) * 1000.0 / f.store->clock_hz());
    return "<ledsim.Frame " + std::to_string(f.number()) + " " + sim::checks::Summary::kind_of(l) +
           " at cycle " + std::to_string(l.time) + " (" + ms + " ms), effect " + std::to_string(f.effect()) +
           ">";
}

}  // namespace

// Runs when Python first imports the module. The classes are registered from part to whole,
// DriverFrame before Frame, Frames and Board: pybind11 writes a method's signature text when it is
// defined, and a type not yet registered would show up there under its C++ name.
PYBIND11_MODULE(_ledsim, m) {
    m.doc() =
        "The emulated LED board: run a firmware image, press its button, read its frames, lamps and\n"
        "memory, and write the command line's outputs. See the package ledsim.";

    // Each register_exception call makes a Python class on a built-in base, so `except ValueError`
    // catches an ImageError too. It returns the class by reference, through which the docstring is
    // set.
    auto& image_error = py::register_exception<sim::core::LoadError>(m, "ImageError", PyExc_ValueError);
    image_error.attr("__doc__") =
        "The image cannot be loaded (missing file, not a 32-bit ARM ELF, a segment outside flash or RAM).";
    auto& output_error = py::register_exception<sim::outputs::OutputError>(m, "OutputError", PyExc_OSError);
    output_error.attr("__doc__") =
        "An output or a frame log cannot be written or read (a bad extension, an unwritable path, a "
        "malformed log).";
    auto& capture_error =
        py::register_exception<sim::capture::CaptureError>(m, "CaptureError", PyExc_ValueError);
    capture_error.attr("__doc__") = "A capture is malformed (the file and line are named).";
    auto& fault_error = py::register_exception<pyledsim::FaultedError>(m, "FaultError", PyExc_RuntimeError);
    fault_error.attr("__doc__") =
        "The emulated core has faulted: the board takes no more runs, presses or writes.";
    auto& stop_error =
        py::register_exception<pyledsim::StopNotReached>(m, "StopNotReached", PyExc_RuntimeError);
    stop_error.attr("__doc__") =
        "A run's stop was not reached: a frame count that never came (no frame for 60 s of emulated\n"
        "time), or effects that never started. The text is ledsim's summary line; the board stands\n"
        "where the run gave up and may run on. ledsim exits 3 for the same run.";
    auto& symbol_error = py::register_exception<pyledsim::UnknownSymbol>(m, "SymbolError", PyExc_KeyError);
    symbol_error.attr("__doc__") = "The image has no symbol of that name.";
    auto& coverage_error =
        py::register_exception<sim::debug::CoverageError>(m, "CoverageError", PyExc_RuntimeError);
    coverage_error.attr("__doc__") = "Coverage cannot be taken (the image has no line table).";
    // pybind11 takes the translator as void(*)(std::exception_ptr).
    py::register_exception_translator(
        [](std::exception_ptr p) {  // NOLINT(performance-unnecessary-value-param)
            // pybind11 asks the translators newest first, so this one sees an exception before
            // those registered above. What it does not catch leaves the rethrow and goes on to
            // them.
            try {
                if (p) std::rethrow_exception(p);
            } catch (const pyledsim::Interrupted&) {
                raise_interrupt();
            } catch (const sim::checks::PressError& e) {
                // press_point() adds the argument's name to a PressError itself; one that comes
                // from another call arrives here and keeps its text as it is.
                PyErr_SetString(PyExc_ValueError, e.what());
            }
        });

    // None of the classes from here to Frames has an init, so Python cannot make one itself and
    // gets them from a board or a decoded capture.
    py::class_<sim::core::Fault>(m, "Fault", "A fault of the emulated core: where and why it stopped.")
        .def_property_readonly(
            "kind", [](const sim::core::Fault& f) { return std::string(sim::core::to_string(f.kind)); },
            "What happened (\"unmapped access\", \"Default_Handler reached\", ...).")
        .def_readonly("pc", &sim::core::Fault::pc, "Start of the block that faulted.")
        .def_readonly("address", &sim::core::Fault::address,
                      "The access's address, or the offending SP or target.")
        .def_readonly("cycle", &sim::core::Fault::cycle, "Cycle of the fault.")
        .def_property_readonly("reason", &sim::core::Fault::describe,
                               "The fault as the command line's summary describes it.")
        .def("__str__", &sim::core::Fault::describe)
        .def("__repr__", [](const sim::core::Fault& f) { return "<ledsim.Fault " + f.describe() + ">"; });

    // BC and MC become new tuples and DC a new array at each read, so nothing Python does to them
    // reaches the fields.
    py::class_<model::ControlFields>(m, "Control",
                                     "A driver's control data: the function bits and its settings.")
        .def_readonly("LSDVLT", &model::ControlFields::LSDVLT, "Function bit LSDVLT.")
        .def_readonly("ESPWM", &model::ControlFields::ESPWM, "Function bit ESPWM.")
        .def_readonly("RFRESH", &model::ControlFields::RFRESH, "Function bit RFRESH.")
        .def_readonly("TMGRST", &model::ControlFields::TMGRST, "Function bit TMGRST.")
        .def_readonly("DSPRPT", &model::ControlFields::DSPRPT, "Function bit DSPRPT.")
        .def_property_readonly(
            "BC", [](const model::ControlFields& c) { return py::make_tuple(c.BC[0], c.BC[1], c.BC[2]); },
            "Global brightness of the red, green and blue groups (7 bits each).")
        .def_property_readonly(
            "MC", [](const model::ControlFields& c) { return py::make_tuple(c.MC[0], c.MC[1], c.MC[2]); },
            "Maximum current of the three groups (3 bits each).")
        .def_property_readonly(
            "DC", [](const model::ControlFields& c) { return array_of(c.DC); },
            "Dot correction of the 48 channels (7 bits each), a uint8 array.")
        .def_readonly("write_code", &model::ControlFields::write_code, "Frame bits 767..760 as received.")
        .def("__repr__", [](const model::ControlFields& c) {
            return "<ledsim.Control LSDVLT=" + std::to_string(c.LSDVLT) +
                   " ESPWM=" + std::to_string(c.ESPWM) + " RFRESH=" + std::to_string(c.RFRESH) +
                   " TMGRST=" + std::to_string(c.TMGRST) + " DSPRPT=" + std::to_string(c.DSPRPT) + " BC=(" +
                   std::to_string(c.BC[0]) + ", " + std::to_string(c.BC[1]) + ", " + std::to_string(c.BC[2]) +
                   ")>";
        });

    // Holds no values, just the store, the position and the driver's number. Each property fetches
    // the frame again through get(), so it costs a copy per read and raises IndexError once the
    // frame has gone, even if an earlier read succeeded.
    py::class_<DriverFrame>(m, "DriverFrame",
                            "One driver's view of a latch (driver 0 is nearest the controller).")
        .def_property_readonly(
            "kind", [](const DriverFrame& f) { return std::string(kind_name(f.get().kind)); },
            "\"grayscale\", \"control\" or \"ignored\".")
        .def_property_readonly(
            "channels",
            [](const DriverFrame& f) -> py::object {
                // One copy serves both the test of the kind and the values, so the two belong
                // together and the lock is taken once.
                const model::DriverFrame frame = f.get();
                if (frame.kind != model::FrameKind::Grayscale) return py::none();
                return array_of(frame.gs);
            },
            "The 48 grayscale values (uint16, channel 3n red, 3n+1 green, 3n+2 blue of LED n); None unless "
            "grayscale.")
        .def_property_readonly(
            "control", [](const DriverFrame& f) { return control_of(f.get()); },
            "The control data (Control); None unless a control frame.")
        .def_property_readonly(
            "bits",
            [](const DriverFrame& f) {
                const model::DriverFrame frame = f.get();
                py::array_t<uint8_t> out(model::kFrameBits);
                auto* p = out.mutable_data();
                for (size_t k = 0; k < model::kFrameBits; ++k) p[k] = frame.bits[k] ? 1 : 0;
                return out;
            },
            "The 769 frame bits this driver held at the latch, bits[k] = frame bit k (768 the select bit).");

    // Like DriverFrame, a name for a frame rather than a copy. cycle, start_cycle, bits and kind
    // each rebuild the latch with all its drivers; over many frames Frames.cycles() and
    // Frames.array() are the cheaper way, as they fetch everything under one lock. number does not
    // go through get(), so it still answers once the frame has gone.
    py::class_<Frame>(m, "Frame",
                      "One latch of the link: what every driver took, when, and during which effect.")
        .def_property_readonly(
            "number", [](const Frame& f) { return f.number(); },
            "The frame's number, as the frame log numbers it (the run's own, also with keep_frames).")
        .def_property_readonly(
            "cycle", [](const Frame& f) { return f.get().time; }, "Cycle of the latch's rising edge.")
        .def_property_readonly(
            "time_ms",
            [](const Frame& f) { return static_cast<double>(f.get().time) * 1000.0 / f.store->clock_hz(); },
            "The latch's time at the clock, in ms.")
        .def_property_readonly(
            "start_cycle", [](const Frame& f) { return f.get().start_time; },
            "Cycle of the frame's first rising clock edge.")
        .def_property_readonly(
            "bits", [](const Frame& f) { return f.get().bits; },
            "Rising clock edges since the previous latch (769 per driver in a sound frame).")
        .def_property_readonly(
            "kind", [](const Frame& f) { return sim::checks::Summary::kind_of(f.get()); },
            "\"grayscale\", \"control\", \"ignored\", or a mix such as \"control+ignored\".")
        .def_property_readonly(
            "effect", [](const Frame& f) { return f.effect(); },
            "The effect running when it latched (0 none; always 0 in a capture).")
        .def_property_readonly(
            "drivers",
            [](const Frame& f) {
                // get() is called just for the number of drivers, and raises IndexError here if
                // the frame has gone. The DriverFrame objects carry the same position and read
                // their part later, when asked.
                py::list out;
                const size_t n = f.get().drivers.size();
                for (size_t d = 0; d < n; ++d) out.append(DriverFrame{f.store, f.index, d});
                return out;
            },
            "Each driver's part (DriverFrame), driver 0 nearest the controller.")
        .def_property_readonly(
            "channels", [](const Frame& f) { return channels_of(f.get()); },
            "Grayscale values as a (drivers, 48) uint16 array (0 for a driver that took no grayscale frame).")
        .def_property_readonly(
            "control", [](const Frame& f) { return control_of(f.get().drivers.at(0)); },
            "Driver 0's control data (Control), or None.")
        .def("__repr__", &frame_repr);

    // A view, not a copy: its one member is the store, so len() and indexing follow the run as it
    // stores frames and lets old ones go. The methods that need both ends therefore take span()
    // once and work from that pair.
    py::class_<Frames>(
        m, "Frames",
        "Every frame latched, in order (a live view of the board's run, or a decoded capture); of a\n"
        "board made with keep_frames=N, the newest N, numbered as the run numbers them: frames[0] is\n"
        "then the oldest kept, and a frame no longer kept raises IndexError. Frame objects are made\n"
        "only when one is asked for; array() gives all grayscale values at once.")
        .def("__len__", [](const Frames& f) { return f.size(); })
        .def("__getitem__",
             [](const Frames& f, py::ssize_t i) {
                 return Frame{f.store, f.normalise(i)};
             })
        .def("__getitem__",
             [](const Frames& f, const py::slice& s) {
                 const auto [first, end] = f.span();
                 size_t start = 0, stop = 0, step = 0, n = 0;
                 // compute() returns false with a Python exception set, such as the ValueError for
                 // a step of 0, and error_already_set passes that one on.
                 if (!s.compute(static_cast<size_t>(end - first), &start, &stop, &step, &n))
                     throw py::error_already_set();
                 py::list out;
                 // A negative step arrives as a huge size_t, and with 64 bits the sum wraps round
                 // to the right position. With positions 900 to 999 kept, frames[::-1] has start
                 // 99 and step -1, so k = 1 gives 900 + 99 - 1 = 998.
                 for (size_t k = 0; k < n; ++k) out.append(Frame{f.store, first + start + k * step});
                 return out;
             })
        .def("__iter__",
             [](const Frames& f) {
                 py::list out;  // a snapshot of the frames so far
                 // Frames stored during the loop are not visited, and one let go before its turn
                 // is still handed out, then raises IndexError when its values are read.
                 const auto [first, end] = f.span();
                 for (uint64_t k = first; k < end; ++k) out.append(Frame{f.store, k});
                 return py::iter(out);
             })
        .def(
            "array",
            [](const Frames& f) {
                // Taking the shared_ptr under the lock is what freezes the rows: with a second
                // holder, the store copies the buffer before it next changes it. The lambda ends
                // the lock before a Python object is made, since making one can pass the GIL to
                // another thread, which could then wait for this lock with the GIL held, and
                // neither would go on.
                const FrameStore::Rows kept = [&] {
                    const auto held = f.store->lock();
                    return f.store->grayscale();
                }();
                const auto per_row = static_cast<size_t>(f.store->drivers()) * 48;
                const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(kept.rows), f.store->drivers(),
                                                     48};
                // With no rows there is no data to point into, so a new empty array of shape (0,
                // drivers, 48) is returned; code that looks at the shape or loops over the rows
                // needs no special case.
                if (kept.rows == 0) return py::array(py::array_t<uint16_t>(shape));
                // A capsule carries a single void pointer, so the shared_ptr is put on the heap
                // and the capsule's destructor deletes it. The array has the capsule as its base,
                // which keeps the buffer alive as long as the array or a NumPy view of it exists.
                auto* holder = new std::shared_ptr<const std::vector<uint16_t>>(kept.buffer);
                py::capsule owner(holder, [](void* p) {
                    delete static_cast<std::shared_ptr<const std::vector<uint16_t>>*>(p);
                });
                // Strides are in bytes: 2 from channel to channel, 48 x 2 = 96 from driver to
                // driver, and per_row x 2 from row to row, 384 with four drivers. kept.offset
                // counts uint16 values, so it is added to the typed pointer. With a base given,
                // pybind11 uses the memory as it is; without one it would copy.
                py::array a(py::dtype::of<uint16_t>(), shape,
                            {static_cast<py::ssize_t>(per_row * 2), py::ssize_t{96}, py::ssize_t{2}},
                            kept.buffer->data() + kept.offset, owner);
                make_readonly(a);
                return a;
            },
            "All grayscale values as one read-only (n, drivers, 48) uint16 array, without a copy: row r is\n"
            "what every driver shows after the r-th latch that carried a grayscale frame (grayscale_index()\n"
            "gives each row's position in frames). Later frames do not change an array already taken.")
        .def(
            "grayscale_index",
            [](const Frames& f) {
                // Read under the same lock as the rows, so the difference is an index into the
                // frames kept at that moment: with first 900, a row at position 905 gives 5. While
                // a run with keep_frames goes on, first moves, so take these indices and array()
                // between runs when they must match.
                uint64_t first = 0;
                const std::vector<uint64_t> r = [&] {
                    const auto held = f.store->lock();
                    first = f.store->first();
                    return f.store->row_frames();
                }();
                py::array_t<int64_t> out(static_cast<py::ssize_t>(r.size()));
                for (size_t k = 0; k < r.size(); ++k)
                    out.mutable_data()[k] = static_cast<int64_t>(r[k] - first);
                return out;
            },
            "Position in frames of each row of array(), an int64 array.")
        .def(
            "cycles",
            [](const Frames& f) {
                // The store hands over a vector under the lock, and the NumPy array is made after
                // the lock is let go, for the reason given in array().
                const std::vector<uint64_t> c = [&] {
                    const auto held = f.store->lock();
                    return f.store->cycles();
                }();
                py::array_t<uint64_t> out(static_cast<py::ssize_t>(c.size()));
                std::copy(c.begin(), c.end(), out.mutable_data());
                return out;
            },
            "The latch cycle of every frame, a uint64 array.")
        .def_property_readonly(
            "drivers", [](const Frames& f) { return f.store->drivers(); }, "Drivers in the chain.")
        .def_property_readonly(
            "nbytes",
            [](const Frames& f) {
                const auto held = f.store->lock();
                return f.store->bytes();
            },
            "Bytes the frames kept take in memory (at most 128 a driver a frame: the latch cycle and\n"
            "times, the effect, each driver's kind and 48 uint16 values or bits).")
        .def_property_readonly(
            "clock", [](const Frames& f) { return f.store->clock_hz(); }, "The clock of the time axis, Hz.")
        .def_property_readonly(
            "protocol_faults",
            [](const Frames& f) {
                const auto faults = [&] {
                    const auto held = f.store->lock();
                    return f.store->protocol_faults();
                }();
                py::list out;
                for (const auto& x : faults) out.append(x.describe());
                return out;
            },
            "The link errors the driver model saw, described.")
        .def(
            "compare",
            [](const Frames& f, const py::object& golden, std::optional<bool> effects,
               std::optional<uint64_t> end) {
                // An argument that is given wins, even False or 0, since the optionals are tested
                // for presence. A capture has effect 0 for its frames, so effects are left out
                // there by default; against a run's log they would differ wherever an effect was
                // running.
                const bool eff = effects ? *effects : !f.store->from_capture;
                const uint64_t end_cycle = end ? *end : f.store->end_cycle;
                const auto r = pyledsim::compare(*f.store, fspath(golden), eff, end_cycle);
                py::dict d;
                d["ok"] = r.ok;
                d["text"] = r.text;
                d["expected"] = r.expected;
                d["compared"] = r.compared;
                d["differing"] = r.differing;
                return d;
            },
            py::arg("golden"), py::arg("effects") = py::none(), py::arg("end_cycle") = py::none(),
            "These frames against a frame log, as ledsim --compare: a dict with ok, text (the command\n"
            "line's lines: the match, or the first difference and the count), expected, compared,\n"
            "differing. effects: compare the running effect too (default: yes, except for a capture).")
        .def("__repr__", [](const Frames& f) {
            const auto [first, end] = f.span();
            // With 1000 frames stored and the newest 100 kept, the result is \"<ledsim.Frames 100
            // frames (the newest of 1000), 1 driver>\"; the part in brackets is left out while
            // nothing has been let go.
            const std::string of = first == 0 ? "" : " (the newest of " + std::to_string(end) + ")";
            return "<ledsim.Frames " + std::to_string(end - first) + " frames" + of + ", " +
                   std::to_string(f.store->drivers()) + (f.store->drivers() == 1 ? " driver>" : " drivers>");
        });

    // press, bounce, hold, release, run, write, vcd and coverage make a Board::Busy as their first
    // step, while the GIL is held, and it is destroyed with the GIL held again. A new method that
    // changes the board or releases the GIL should keep to that order.
    py::class_<Board>(
        m, "Board",
        "An emulated board running a firmware image, from reset.\n\n"
        "Board(image, drivers=None, clock=3e6, link_timing=False, timing='core', keep_frames=None,\n"
        "keep_lines=None, coverage=None): image is the ELF file; drivers 1 or 4 (default: 4 when the\n"
        "image has GSdata4, else 1); clock the assumed processor clock in Hz; link_timing measures the\n"
        "link's timing for link_report() (slower); timing the time model, as ledsim --timing: 'core'\n"
        "(the processor's instruction timings) or 'one' (one instruction one cycle).\n\n"
        "What the board keeps of its run: keep_frames=N keeps only the newest N frames (default:\n"
        "every frame), for long runs; the frames keep the run's numbers. keep_lines keeps the link's\n"
        "line changes for vcd() (about one byte a change; with keep_frames those of the frames kept);\n"
        "coverage counts the blocks run for coverage(). Both default to on when every frame is kept\n"
        "and to off with keep_frames.\n\n"
        "Raises ImageError for a bad image, ValueError for bad drivers, clock, timing or keep_frames,\n"
        "CoverageError for coverage=True on an image without a line table.")
        .def(py::init([](const py::object& image, std::optional<int> drivers, double clock, bool link_timing,
                         const std::string& timing, std::optional<long long> keep_frames,
                         std::optional<bool> keep_lines, std::optional<bool> coverage) {
                 pyledsim::Keep keep;
                 if (keep_frames) {
                     // keep_frames comes in as a signed number so that 0 and -5 both reach this
                     // check and its message; as an unsigned argument, a negative one would be
                     // refused by pybind11 with a TypeError about the signature.
                     if (*keep_frames < 1) {
                         throw std::invalid_argument("keep_frames: " + std::to_string(*keep_frames) +
                                                     " keeps nothing; give at least 1, or None to keep "
                                                     "every frame");
                     }
                     keep.frames = static_cast<uint64_t>(*keep_frames);
                 }
                 // Stays unset when Python gives None, so that Board can tell \"not given\" from
                 // False and pick the default, which depends on keep_frames.
                 keep.lines = keep_lines;
                 keep.coverage = coverage;
                 return std::make_unique<Board>(fspath(image), drivers, clock, link_timing, timing, keep);
             }),
             py::arg("image"), py::arg("drivers") = py::none(), py::arg("clock") = 3e6,
             py::arg("link_timing") = false, py::arg("timing") = "core", py::kw_only(),
             py::arg("keep_frames") = py::none(), py::arg("keep_lines") = py::none(),
             py::arg("coverage") = py::none())
        .def_property_readonly(
            "image", [](const Board& b) { return b.image_path(); }, "Path of the image.")
        .def_property_readonly(
            "drivers", [](const Board& b) { return b.drivers(); }, "Drivers in the chain.")
        .def_property_readonly(
            "clock", [](const Board& b) { return b.clock_hz(); }, "The assumed clock, Hz.")
        .def_property_readonly(
            "cycle", [](const Board& b) { return b.cycle(); }, "Cycles run since reset.")
        .def_property_readonly(
            "time_ms", [](const Board& b) { return b.time_ms(); },
            "Emulated time since reset at the clock, in ms.")
        .def_property_readonly(
            "effect", [](const Board& b) { return b.emulator().effect(); },
            "The effect routine running now (1..13), 0 none.")
        .def_property_readonly(
            "held", [](const Board& b) { return b.held(); }, "True between hold() and release().")
        .def(
            "press",
            [](Board& b, const py::object& at) {
                Board::Busy busy(b);
                b.press(press_point(b, at, "press"));
            },
            py::arg("at") = py::none(),
            "One contact of the button: now, at a cycle (int), at a time (\"12ms\", \"250us\", \"1.5s\") or\n"
            "right after a frame (\"frame:480\"). A point already passed presses now.")
        .def(
            "bounce",
            [](Board& b, int n, const py::object& spacing, const py::object& at) {
                Board::Busy busy(b);
                // Checked before the cast to uint64_t below, where -1 would become about 1.8 x
                // 10^19 contacts.
                if (n < 1)
                    throw std::invalid_argument("bounce: " + std::to_string(n) +
                                                " contacts; give at least 1");
                // With the default n and spacing at 3 MHz, gap is 3000 cycles and the contacts
                // fall at start, start + 3000 and start + 6000.
                const uint64_t gap = cycles_of(b, spacing, "bounce spacing");
                // The text passed as the argument's name carries advice, so the error for
                // \"frame:480\" also says what to do instead.
                const uint64_t start = cycles_of(b, at, "bounce at (run to a frame first, then bounce)");
                b.bounce(static_cast<uint64_t>(n), gap, start);
            },
            py::arg("n") = 3, py::arg("spacing") = "1ms", py::arg("at") = py::none(),
            "n contacts `spacing` apart (a time such as \"1ms\", or cycles), the first at `at` (a time or\n"
            "cycles; default now). Each contact raises the button interrupt; there is no debouncing.")
        .def(
            "hold",
            [](Board& b, const py::object& at) {
                Board::Busy busy(b);
                b.hold(press_point(b, at, "hold"));
            },
            py::arg("at") = py::none(),
            "The button goes down (one contact, as press) and stays down until release(); presses are\n"
            "refused meanwhile.")
        .def(
            "release",
            [](Board& b, const py::object& at) {
                Board::Busy busy(b);
                if (!b.held()) throw std::invalid_argument("release: the button is not held");
                press_point(b, at, "release");  // checked; letting go makes no contact
                b.release();
            },
            py::arg("at") = py::none(), "The button comes up: no contact, no interrupt.")
        .def(
            "run",
            [](Board& b, std::optional<uint64_t> until_frames, std::optional<double> until_ms,
               std::optional<uint64_t> until_cycle, std::optional<uint64_t> frames, bool effects_once) {
                Board::Busy busy(b);
                // The values go into RunRequest by place, in an order that is not the Python
                // argument order. until_frames, until_cycle and frames have the same type, so
                // swapping two of them would compile and stop the run at the wrong point.
                pyledsim::RunRequest r{until_frames, until_cycle, frames, until_ms, effects_once};
                pyledsim::Stopped s;
                {
                    // Other Python threads can go on while the board runs, for instance to read
                    // frames. The block ends before the string is made, and an exception from
                    // run() leaves through its end too, so the GIL is held again when pybind11
                    // translates it.
                    py::gil_scoped_release nogil;
                    // check_signals takes the GIL back for a moment between slices; without it,
                    // Ctrl-C would have no effect until the run ended.
                    s = b.run(r, check_signals);
                }
                return std::string(pyledsim::to_string(s));
            },
            py::kw_only(), py::arg("until_frames") = py::none(), py::arg("until_ms") = py::none(),
            py::arg("until_cycle") = py::none(), py::arg("frames") = py::none(),
            py::arg("effects_once") = false,
            "Runs to exactly one stop: until_frames (frames since reset), until_ms (emulated time since "
            "reset),\n"
            "until_cycle, frames (this many more), or effects_once (from reset: one cycle of each of the 13\n"
            "effects, pressing once during each, until the 13th returns). Returns why it stopped: the "
            "stop's\n"
            "name or \"fault\" (see fault). Raises StopNotReached when the stop cannot be reached (no frame\n"
            "for 60 s of emulated time, or no effect starting).\n"
            "The GIL is released meanwhile; Ctrl-C raises KeyboardInterrupt and leaves the board where it\n"
            "stopped, ready to run on. Raises ValueError for a bad stop, FaultError after a fault.")
        .def_property_readonly(
            "frames", [](const Board& b) { return Frames{b.frames()}; },
            "Every frame latched since reset, or the newest keep_frames of them (Frames).")
        .def_property_readonly(
            "leds",
            [](const Board& b) {
                // The lamps come from the emulated link as it stands now, not from the frame
                // store, so they do not depend on what keep_frames has let go. The values are
                // copied: an array already taken does not change as the board runs on.
                const auto& shown = b.emulator().board().link.shown();
                py::array_t<uint16_t> out(
                    {static_cast<py::ssize_t>(shown.size()), py::ssize_t{16}, py::ssize_t{3}});
                auto v = out.mutable_unchecked<3>();
                for (size_t d = 0; d < shown.size(); ++d) {
                    // Colour c of LED l is channel 3 x l + c: the green of LED 5 is channel 16.
                    for (py::ssize_t l = 0; l < 16; ++l) {
                        for (py::ssize_t c = 0; c < 3; ++c)
                            v(static_cast<py::ssize_t>(d), l, c) =
                                shown[d].gs[static_cast<size_t>(l * 3 + c)];
                    }
                }
                return out;
            },
            "The lamps now: a (drivers, 16, 3) uint16 array of grayscale on-times, [driver, led, r/g/b].")
        .def(
            "led",
            [](const Board& b, int d, int l) {
                const auto& shown = b.emulator().board().link.shown();
                // A negative number is refused rather than counted from the end as in frames[-1].
                // The test comes before the cast to size_t, which would make it huge.
                if (d < 0 || d >= static_cast<int>(shown.size()))
                    throw py::index_error("driver " + std::to_string(d) + " out of range");
                if (l < 0 || l >= 16)
                    throw py::index_error("LED " + std::to_string(l) + " out of range 0..15");
                const auto& gs = shown[static_cast<size_t>(d)].gs;
                const auto i = static_cast<size_t>(l) * 3;
                return py::make_tuple(gs[i], gs[i + 1], gs[i + 2]);
            },
            py::arg("driver"), py::arg("led"),
            "LED `led` (0..15) of driver `driver` (0 nearest) as (r, g, b) on-times.")
        .def(
            "symbol", [](const Board& b, const std::string& name) { return b.symbol(name).address(); },
            py::arg("name"), "The address of a symbol of the image; SymbolError when it has none.")
        .def(
            "read",
            [](const Board& b, const py::object& where, std::optional<size_t> size) {
                const auto [addr, n] = place(b, where, size);
                const auto bytes = b.read(addr, n);
                // py::bytes copies, so the result is memory as it was at this moment. The length
                // is passed along because the data may hold zero bytes, where a C string would
                // end.
                return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            },
            py::arg("where"), py::arg("size") = py::none(),
            "Bytes of memory at an address or a symbol (size: the symbol's own by default); peripheral\n"
            "registers read through the board model. ValueError where nothing is mapped.")
        .def(
            "write",
            [](Board& b, const py::object& where, const py::object& data, std::optional<size_t> size) {
                Board::Busy busy(b);
                std::vector<uint8_t> bytes;
                // An integer has no length of its own, so place() is asked first how many bytes
                // the target takes. The address is looked up again below, where both kinds of data
                // meet.
                if (py::isinstance<py::int_>(data)) {
                    const auto [addr, n] = place(b, where, size);
                    static_cast<void>(addr);
                    // long long has 8 bytes; a larger size would make the loop below shift by 64
                    // or more, which C++ leaves undefined.
                    if (n == 0 || n > 8) throw std::invalid_argument("write: an integer takes 1 to 8 bytes");
                    auto v = data.cast<long long>();
                    // Lowest byte first: 0x1234 to a two-byte symbol gives 34 12. The cast to
                    // unsigned keeps the two's complement bits, so -1 to four bytes gives FF FF FF
                    // FF.
                    for (size_t k = 0; k < n; ++k)
                        bytes.push_back(
                            static_cast<uint8_t>((static_cast<unsigned long long>(v) >> (8 * k)) & 0xFF));
                } else {
                    const std::string s = py::bytes(data);
                    bytes.assign(s.begin(), s.end());
                }
                // Without a size the length of the data counts, not the symbol's size, so bytes
                // shorter than a symbol fill just its start. The test that follows can fail only
                // when a size was given with bytes of another length.
                const auto [addr, n] = place(b, where, size ? size : std::optional<size_t>(bytes.size()));
                if (n != bytes.size())
                    throw std::invalid_argument("write: " + std::to_string(bytes.size()) +
                                                " bytes for a place of " + std::to_string(n));
                b.write(addr, bytes);
            },
            py::arg("where"), py::arg("data"), py::arg("size") = py::none(),
            "Writes bytes (or an integer, little-endian, of the symbol's size or `size`) to RAM at an\n"
            "address or a symbol. ValueError outside RAM (0x20000000..0x2000ffff).")
        .def(
            "link_report", [](Board& b) { return link_report(b); },
            "The link report of the run so far as a dict (the figures of ledsim --link-report; its text\n"
            "under \"text\"). Timing figures need Board(..., link_timing=True).")
        .def_property_readonly(
            "fault", [](const Board& b) { return fault_of(b.emulator()); },
            "None, or the core's fault (Fault: kind, pc, address, cycle, reason).")
        .def_property_readonly(
            "stack_peak", [](const Board& b) { return b.emulator().stack_peak(); },
            "Bytes of stack used at most (from the top of RAM to the lowest SP reached).")
        .def_property_readonly(
            "interrupts", [](const Board& b) { return b.emulator().interrupts_taken(); },
            "Interrupts taken so far.")
        .def_property_readonly(
            "presses", [](const Board& b) { return b.presses(); },
            "Button contacts the board has taken so far (press, bounce, hold and effects_once's own),\n"
            "as the run's summary counts them; one asked for at a later point counts once it is taken.")
        .def(
            "gif",
            [](Board& b, const py::object& path, double speed, bool scaling) {
                b.gif(fspath(path), speed, scaling);
            },
            py::arg("path"), py::arg("speed") = 1.0, py::arg("driver_scaling") = false,
            "Writes the animated preview of the run so far (ledsim --gif).")
        .def(
            "timeline",
            [](Board& b, const py::object& path, double slice_ms, bool scaling) {
                b.timeline(fspath(path), slice_ms, scaling);
            },
            py::arg("path"), py::arg("slice_ms") = 0.0, py::arg("driver_scaling") = false,
            "Writes the run so far as one picture, time running down (ledsim --timeline).")
        .def(
            "snapshot",
            [](Board& b, const py::object& path, bool scaling) { b.snapshot(fspath(path), scaling); },
            py::arg("path"), py::arg("driver_scaling") = false,
            "Writes the lamps now as a PNG (ledsim --snapshot).")
        .def(
            "frames_log", [](Board& b, const py::object& path) { b.frames_log(fspath(path)); },
            py::arg("path"), "Writes the frame log of the run so far, .jsonl or .csv (ledsim --frames).")
        .def(
            "vcd",
            [](Board& b, const py::object& path, bool markers, uint64_t frames) {
                Board::Busy busy(b);
                // Done before the GIL is released, since fspath() calls into Python; the rest uses
                // C++ values alone. At the end nogil is destroyed before busy, in reverse order of
                // their making, so busy ends with the GIL held.
                const std::string file = fspath(path);
                py::gil_scoped_release nogil;
                b.vcd(file, markers, frames);
            },
            py::arg("path"), py::arg("markers") = false, py::arg("frames") = 0,
            "Writes the three link lines of the run so far (ledsim --vcd; markers: --vcd-markers, frames:\n"
            "--vcd-frames), from the line changes the board keeps. With keep_frames, the lines of the\n"
            "frames kept: the trace starts as the latch line comes down after the last frame let go (the\n"
            "lines low before that), and frames counts from the first frame kept. RuntimeError on a\n"
            "board that keeps no lines (made with keep_frames and without keep_lines=True, or with\n"
            "keep_lines=False).")
        .def(
            "coverage",
            [](Board& b, const py::object& path) {
                Board::Busy busy(b);
                // As in vcd, the path is converted first, because nothing after the release may
                // touch a Python object.
                const std::string file = fspath(path);
                py::gil_scoped_release nogil;
                b.coverage(file);
            },
            py::arg("path"),
            "Writes the lcov tracefile of the run so far (ledsim --coverage), from the counts kept since\n"
            "reset. CoverageError on an image without a line table, or a board that counts no coverage\n"
            "(made with keep_frames and without coverage=True, or with coverage=False).")
        .def("__repr__", [](const Board& b) {
            return "<ledsim.Board " + b.image_path() + " at cycle " + std::to_string(b.cycle()) + ", " +
                   std::to_string(Frames{b.frames()}.size()) + " frames>";
        });

    m.def(
        "decode",
        [](const py::object& path, int drivers, double clock, const std::string& map) {
            const std::string file = fspath(path);
            // Declared outside the block so that the store outlives it and the Frames object is
            // made with the GIL held again.
            std::shared_ptr<FrameStore> s;
            {
                py::gil_scoped_release nogil;
                s = pyledsim::decode(file, drivers, clock, map);
            }
            // The same class as a board's frames, so array(), compare() and the rest work on a
            // capture too. There is no Board behind it: the Frames object, and the Frame objects
            // taken from it, keep the store alive.
            return Frames{s};
        },
        py::arg("capture"), py::arg("drivers") = 0, py::arg("clock") = 3e6, py::arg("map") = "",
        "The frames of a capture (VCD) of the three link lines, as ledsim --decode decodes it: drivers 0\n"
        "infers the chain from the bits per latch; clock is the processor clock the cycles are given at;\n"
        "map names the lines (\"data=NAME,sclk=NAME,latch=NAME\"). Raises CaptureError for a malformed "
        "file.");
    // Evaluated at import and stored as a plain int. It is the number of the latch of index 0, so
    // Python code can use it instead of writing the number out.
    m.attr("FIRST_FRAME_NUMBER") = pyledsim::first_frame_number();
}
