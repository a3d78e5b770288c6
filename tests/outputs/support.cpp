/*
 * Builds driver frames, either as ready decoded latches or as pin operations clocked into a
 * model::LinkObserver, and reads finished PNG and GIF files back into pixels. In a Wire each pin
 * change goes through set(), which moves the time t_ forward and hands the line state to the
 * observer; the observer's callbacks then pass lines and latches on to the sinks, adding the
 * current effect to each latch. The Wire constructor calls begin on the sinks, so a test sends its
 * frames and effects next and calls end() last.
 */
#include "tests/outputs/support.h"

#include <gif_lib.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "sim/outputs/canvas.h"

namespace outtest {

// The caller must keep led within 0 to 15. Each LED has three neighbouring channels in the order
// red, green, blue, so LED 5 fills gs[15], gs[16] and gs[17].
Gs one_led(int led, uint16_t r, uint16_t g, uint16_t b) {
    Gs gs{};
    gs[static_cast<size_t>(3 * led)] = r;
    gs[static_cast<size_t>(3 * led + 1)] = g;
    gs[static_cast<size_t>(3 * led + 2)] = b;
    return gs;
}

Gs all_leds(uint16_t r, uint16_t g, uint16_t b) {
    Gs gs{};
    for (size_t n = 0; n < 16; ++n) gs[3 * n] = r, gs[3 * n + 1] = g, gs[3 * n + 2] = b;
    return gs;
}

model::Latch gs_latch(uint64_t index, uint64_t time, const std::vector<Gs>& drivers) {
    // Each driver accounts for 769 bits, 768 of data and the select bit, so four drivers give
    // 3076.
    model::Latch l{index, time, time, 769 * drivers.size(), {}};
    for (const Gs& g : drivers) {
        model::DriverFrame f;
        f.kind = model::FrameKind::Grayscale;
        f.gs = g;
        l.drivers.push_back(f);
    }
    return l;
}

model::Latch control_latch(uint64_t index, uint64_t time, const std::vector<model::ControlFields>& drivers) {
    model::Latch l{index, time, time, 769 * drivers.size(), {}};
    for (const model::ControlFields& c : drivers) {
        model::DriverFrame f;
        f.kind = model::FrameKind::Control;
        f.ctl = c;
        l.drivers.push_back(f);
    }
    return l;
}

// ---- Wire ----------------------------------------------------------------

Wire::Wire(int drivers, std::vector<sim::core::FrameSink*> sinks, uint64_t cycles_per_op)
    : obs_(drivers), sinks_(std::move(sinks)), step_(cycles_per_op) {
    // Both callbacks capture this, so a Wire must stay where it was constructed; the observer in a
    // copy would still call into the first object.
    obs_.on_lines = [this](uint64_t time, uint8_t lines) {
        for (sim::core::FrameSink* s : sinks_) s->lines(time, lines);
    };
    obs_.on_latch = [this](const model::Latch& l) {
        for (sim::core::FrameSink* s : sinks_) s->latch(l, effect_);
    };
    // Only the driver count is filled in; a sink that needs the clock rate has to get it through
    // its own constructor.
    sim::core::RunInfo info;
    info.drivers = drivers;
    for (sim::core::FrameSink* s : sinks_) s->begin(info);
}

// Time advances before the observer is told, so a change carries the time at the end of its
// operation: at the default step the first one is reported at cycle 5.
void Wire::set(uint8_t mask, bool high) {
    lines_ = static_cast<uint8_t>(high ? lines_ | mask : lines_ & ~mask);
    t_ += step_;
    obs_.on_out(lines_, t_);
}

// The bit step: data, clock low, one no-operation, clock high.
void Wire::bit(bool level) {
    set(model::kLineData, level);
    set(model::kLineClock, false);
    // Three operations of 5 cycles and this one make a bit 16 cycles long at the default step,
    // with the clock low for 6 of them.
    t_ += 1;
    set(model::kLineClock, true);
}

// The highest bit goes out first, so the select bit 768 leads and bit 0 comes last before the
// latch or the next section.
void Wire::section(const std::array<bool, model::kFrameBits>& bits) {
    for (int k = model::kFrameBits - 1; k >= 0; --k) bit(bits[static_cast<size_t>(k)]);
}

void Wire::latch() {
    set(model::kLineClock, false);
    set(model::kLineLatch, true);
    // set() has already moved t_, so this is the time reported for the rising edge. With one
    // driver and the default step the first frame gives 769 * 16 + 2 * 5 = 12314.
    latch_times_.push_back(t_);
    t_ += 1;
    set(model::kLineLatch, false);
}

void Wire::send_gs(const std::vector<Gs>& drivers) {
    // The last driver's section goes first because later bits push it further down the chain. d is
    // unsigned, so it is compared with zero before the decrement; an empty list sends only the
    // latch pulse.
    for (size_t d = drivers.size(); d-- > 0;) {
        std::array<bool, model::kFrameBits> bits{};  // select bit 768 = 0
        // Frame bit k is bit k % 16 of channel k / 16: bit 37 is bit 5 of channel 2.
        for (int k = 0; k < 768; ++k)
            bits[static_cast<size_t>(k)] = (drivers[d][static_cast<size_t>(k / 16)] >> (k % 16)) & 1;
        section(bits);
    }
    latch();
}

void Wire::send_control(const std::vector<model::ControlFields>& drivers) {
    for (size_t d = drivers.size(); d-- > 0;) {
        const model::ControlFields& c = drivers[d];
        std::array<bool, model::kFrameBits> bits{};
        bits[768] = true;
        for (int b = 0; b < 8; ++b) bits[static_cast<size_t>(760 + b)] = (c.write_code >> b) & 1;
        // Bits 371 to 759 belong to no field of ControlFields and are sent as ones.
        for (int k = 371; k <= 759; ++k) bits[static_cast<size_t>(k)] = true;
        // The flags run downwards from bit 370, so LSDVLT is bit 370 and DSPRPT is bit 366, just
        // above the BC fields that end at 365.
        const bool fb[5] = {c.LSDVLT, c.ESPWM, c.RFRESH, c.TMGRST, c.DSPRPT};
        for (int i = 0; i < 5; ++i) bits[static_cast<size_t>(370 - i)] = fb[i];
        for (int i = 0; i < 3; ++i)
            for (int b = 0; b < 7; ++b)
                bits[static_cast<size_t>(345 + 7 * i + b)] = (c.BC[static_cast<size_t>(i)] >> b) & 1;
        for (int i = 0; i < 3; ++i)
            for (int b = 0; b < 3; ++b)
                bits[static_cast<size_t>(336 + 3 * i + b)] = (c.MC[static_cast<size_t>(i)] >> b) & 1;
        // 48 values of 7 bits fill bits 0 to 335, right below MC at 336. Only the low 7 bits are
        // sent, so a DC above 127 would not read back as given.
        for (int i = 0; i < 48; ++i)
            for (int b = 0; b < 7; ++b)
                bits[static_cast<size_t>(7 * i + b)] = (c.DC[static_cast<size_t>(i)] >> b) & 1;
        section(bits);
    }
    latch();
}

void Wire::effect(int effect) {
    // Stored for the latches that follow as well as reported now; no time passes, so the sinks see
    // it at the time of the last operation or wait.
    effect_ = effect;
    for (sim::core::FrameSink* s : sinks_) s->effect(t_, effect);
}

void Wire::end() {
    for (sim::core::FrameSink* s : sinks_) s->end(t_);
}

// ---- ScratchDir ------------------------------------------------------------

ScratchDir::ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "outputs-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and templ holds the real name afterwards.
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

ScratchDir::~ScratchDir() {
    // The error_code overload reports a failed removal through ec; an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// The order of the names is unspecified, so callers should compare counts or sort first.
std::vector<std::string> ScratchDir::entries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_))
        out.push_back(e.path().filename().string());
    return out;
}

// ---- readers -----------------------------------------------------------------

Picture read_png(const std::string& path) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        throw std::runtime_error("libpng: " + std::string(img.message));
    // The format must be set before PNG_IMAGE_SIZE, which derives the bytes per pixel from it.
    img.format = PNG_FORMAT_RGB;
    Picture p;
    p.width = static_cast<int>(img.width);
    p.height = static_cast<int>(img.height);
    std::vector<png_byte> buf(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) {
        png_image_free(&img);
        throw std::runtime_error("libpng: " + std::string(img.message));
    }
    for (size_t i = 0; i + 2 < buf.size(); i += 3) p.pixels.push_back({buf[i], buf[i + 1], buf[i + 2]});
    return p;
}

GifFrames read_gif(const std::string& path) {
    int err = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
    if (!gif) throw std::runtime_error(std::string("giflib: ") + GifErrorString(err));
    if (DGifSlurp(gif) != GIF_OK) {
        // The text is copied first because closing frees gif.
        const std::string e = GifErrorString(gif->Error);
        DGifCloseFile(gif, &err);
        throw std::runtime_error("giflib: " + e);
    }
    GifFrames out;
    Picture canvas;
    canvas.width = gif->SWidth;
    canvas.height = gif->SHeight;
    const ColorMapObject* global = gif->SColorMap;
    const GifColorType bg = global ? global->Colors[gif->SBackGroundColor] : GifColorType{0, 0, 0};
    canvas.pixels.assign(static_cast<size_t>(canvas.width * canvas.height),
                         sim::outputs::Rgb{bg.Red, bg.Green, bg.Blue});
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& im = gif->SavedImages[i];
        GraphicsControlBlock gcb{};
        // NO_TRANSPARENT_COLOR is -1 and matches no pixel index, while a zeroed block would make
        // index 0 transparent.
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, i, &gcb);
        const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : global;
        if (!map) throw std::runtime_error("giflib: frame without a colour table");
        for (int y = 0; y < im.ImageDesc.Height; ++y)
            for (int x = 0; x < im.ImageDesc.Width; ++x) {
                const int index = im.RasterBits[y * im.ImageDesc.Width + x];
                // Tested before the table bound, so a transparent index may lie outside the colour
                // table; the pixel keeps what earlier frames drew there.
                if (index == gcb.TransparentColor) continue;
                if (index >= map->ColorCount)
                    throw std::runtime_error("giflib: colour index outside the table");
                const GifColorType c = map->Colors[index];
                const int cx = im.ImageDesc.Left + x, cy = im.ImageDesc.Top + y;
                if (cx >= canvas.width || cy >= canvas.height)
                    throw std::runtime_error("giflib: frame outside the screen");
                canvas.pixels[static_cast<size_t>(cy * canvas.width + cx)] = {c.Red, c.Green, c.Blue};
            }
        out.frames.push_back(canvas);
        out.delays_cs.push_back(gcb.DelayTime);
        // One canvas carries over from frame to frame, which is right only if nothing is erased or
        // restored between them, so other disposal modes are refused.
        if (gcb.DisposalMode != DISPOSE_DO_NOT && gcb.DisposalMode != DISPOSAL_UNSPECIFIED)
            throw std::runtime_error("test reader composes only frames that stay on screen");
    }
    auto find_loop = [&](const ExtensionBlock* blocks, int count) {
        for (int i = 0; i < count; ++i)
            if (blocks[i].Function == APPLICATION_EXT_FUNC_CODE && blocks[i].ByteCount == 11 &&
                std::memcmp(blocks[i].Bytes, "NETSCAPE2.0", 11) == 0)
                out.loops = true;
    };
    // giflib attaches an extension to the image that follows it and keeps only those after the
    // last image on the file itself, so both places are searched.
    find_loop(gif->ExtensionBlocks, gif->ExtensionBlockCount);
    if (gif->ImageCount > 0)
        find_loop(gif->SavedImages[0].ExtensionBlocks, gif->SavedImages[0].ExtensionBlockCount);
    DGifCloseFile(gif, &err);
    return out;
}

std::vector<sim::outputs::Rgb> colours_down(const Picture& picture, int x, int from_y) {
    std::vector<sim::outputs::Rgb> out;
    sim::outputs::Rgb last{1, 2, 3};
    bool in_run = false;
    for (int y = from_y; y < picture.height; ++y) {
        const sim::outputs::Rgb c = picture.at(x, y);
        if (c == sim::outputs::palette::kBackground || c == sim::outputs::palette::kRing) {
            in_run = false;
            continue;
        }
        // Background and ring end a run, so red, red, ring, red gives red twice, while red, red,
        // green gives red and green. The starting value of last is never compared, because in_run
        // is false until a colour has been stored.
        if (!in_run || !(c == last)) out.push_back(c);
        last = c;
        in_run = true;
    }
    return out;
}

}  // namespace outtest
