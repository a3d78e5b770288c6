// libFuzzer target: the VCD reader and the capture decoder on arbitrary
// bytes. A malformed capture must end in a CaptureError (or a bad line name
// in std::invalid_argument), never in a crash, a hang or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "sim/capture/decoder.h"
#include "sim/capture/vcd_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    sim::capture::MemorySource source(bytes);
    sim::capture::VcdReader reader(source, "fuzz.vcd");
    try {
        const sim::capture::Header& header = reader.read_header();
        const auto lines = sim::capture::find_lines(header, "", "fuzz.vcd");
        for (uint8_t k = 0; k < 3; ++k) reader.watch(lines[k], k);
        // The first byte picks the chain length (0 infers it, as ledsim does).
        const int drivers = size > 0 ? data[0] % 5 : 0;
        std::vector<sim::capture::Change> ahead, batch;
        bool more = true;
        while (more && ahead.size() < 4096) {
            more = reader.next(batch, 256);
            ahead.insert(ahead.end(), batch.begin(), batch.end());
        }
        int n = drivers != 0 ? drivers : sim::capture::drivers_from(sim::capture::preview(ahead));
        if (n == 0) n = 1;
        const sim::capture::SamplePeriod period = sim::capture::sample_period(ahead);
        sim::capture::Decoder decoder(n, period.units, header.unit_seconds(), 3e6);
        decoder.measure_timing(true);
        decoder.feed(ahead.data(), ahead.size());
        while (more) {
            more = reader.next(batch, 256);
            decoder.feed(batch.data(), batch.size());
        }
        decoder.finish(reader.time());
    } catch (const sim::capture::CaptureError&) {
    } catch (const std::invalid_argument&) {}
    return 0;
}
