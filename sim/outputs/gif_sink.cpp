/*
 * Turns a run into an animated GIF that holds, for each frame, only the pixels that changed. A
 * latch or effect change first writes out the picture that has stood until then, with its delay,
 * and then alters the display state, which stays pending until time moves on. Times are run cycles
 * scaled by the speed and rounded to a grid of centiseconds, so changes that land on one grid step
 * merge into one picture. The end of the run flushes what is pending, closes the encoder and then
 * commits the file.
 */
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "sim/outputs/error.h"
#include "sim/outputs/sinks.h"

namespace sim::outputs {

namespace {

// giflib's write callback; UserData is the FILE* handed to EGifOpen. The count really written goes
// back, so giflib can see a short write as an error.
int write_to_file(GifFileType* gif, const GifByteType* data, int length) {
    auto* file = static_cast<std::FILE*>(gif->UserData);
    return static_cast<int>(std::fwrite(data, 1, static_cast<size_t>(length), file));
}

// Packs a colour into one number to serve as a map key: r 1, g 2, b 3 gives 0x010203.
uint32_t key(Rgb c) { return static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b; }

}  // namespace

// The open GIF and the picture on screen so far (to store only changes).
struct GifSink::Writer {
    GifFileType* gif = nullptr;
    // Once false it stays false: frame() then does nothing and close() reports the failure.
    bool ok = true;
    Canvas shown;
    bool has_shown = false;

    Writer(std::FILE* file, int width, int height) : shown(width, height, palette::kBackground) {
        int err = 0;
        gif = EGifOpen(file, write_to_file, &err);
        if (!gif) {
            ok = false;
            return;
        }
        // Extensions need GIF89, and the version has to be set before the screen descriptor writes
        // the header.
        EGifSetGifVersion(gif, true);
        GifColorType base[4] = {{palette::kBackground.r, palette::kBackground.g, palette::kBackground.b},
                                {palette::kRing.r, palette::kRing.g, palette::kRing.b},
                                {palette::kText.r, palette::kText.g, palette::kText.b},
                                {0, 0, 0}};
        // giflib wants a power of two here, hence the black fourth entry. It copies the map, so
        // ours can be freed straight after.
        ColorMapObject* global = GifMakeMapObject(4, base);
        ok = global && EGifPutScreenDesc(gif, width, height, 8, 0, global) == GIF_OK;
        GifFreeMapObject(global);
        // Loop for ever.
        const GifByteType loop[3] = {1, 0, 0};
        // The second block is sub-block id 1 followed by a 16-bit repeat count, where 0 means no
        // limit.
        ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
             EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
             EGifPutExtensionBlock(gif, 3, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
    }

    // Closes the encoder when close() was not reached. This still writes through the FILE*, so the
    // file has to outlive the writer.
    ~Writer() {
        if (gif) {
            int err = 0;
            EGifCloseFile(gif, &err);
        }
    }

    // Until a first frame has been shown every pixel counts as changed, so the first image covers
    // the whole canvas.
    void frame(const Canvas& img, int delay_cs) {
        if (!ok) return;
        auto changed = [&](int x, int y) { return !has_shown || !(img.at(x, y) == shown.at(x, y)); };
        // Bounding box of what changed since the picture on screen.
        int x0 = img.width, y0 = img.height, x1 = -1, y1 = -1;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                if (changed(x, y)) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
        if (x1 < 0) x0 = y0 = x1 = y1 = 0;  // nothing changed: one transparent pixel carries the delay
        // Both corners are inclusive: changes at (3,5) and (7,6) give a box 5 wide and 2 high.
        const int w = x1 - x0 + 1, h = y1 - y0 + 1;

        // Colour table: the colours of the changed box, plus a transparent
        // entry (index 0) when the box keeps some pixels unchanged.
        bool transparent = false;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) transparent = transparent || !changed(x, y);
        std::map<uint32_t, int> index;
        std::vector<GifColorType> colours;
        if (transparent) colours.push_back({0, 0, 0});
        std::vector<GifPixelType> raster(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                int i = 0;
                if (changed(x, y)) {
                    const Rgb c = img.at(x, y);
                    // A new colour gets the next free table position, so the map and the table
                    // stay in step; with a transparent entry the first real colour is 1.
                    auto [it, fresh] = index.try_emplace(key(c), static_cast<int>(colours.size()));
                    if (fresh) colours.push_back({c.r, c.g, c.b});
                    i = it->second;
                }
                raster[static_cast<size_t>(y - y0) * static_cast<size_t>(w) + static_cast<size_t>(x - x0)] =
                    static_cast<GifPixelType>(i);
            }
        if (colours.size() > 256) {  // cannot happen with 64 lamps; refuse rather than write garbage
            ok = false;
            return;
        }
        // Rounds up to a power of two, at least 2: five colours need 3 bits, so the table is
        // padded to 8 entries.
        const int size = 1 << std::max(1, GifBitSize(static_cast<int>(colours.size())));
        colours.resize(static_cast<size_t>(size), GifColorType{0, 0, 0});
        ColorMapObject* map = GifMakeMapObject(size, colours.data());

        GraphicsControlBlock gcb{};
        // Leaving each image in place is what lets the next one store only its changes, and what
        // keeps `shown` equal to the screen.
        gcb.DisposalMode = DISPOSE_DO_NOT;
        gcb.UserInputFlag = false;
        gcb.DelayTime = delay_cs;
        gcb.TransparentColor = transparent ? 0 : NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        ok = map && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) == GIF_OK &&
             EGifPutImageDesc(gif, x0, y0, w, h, false, map) == GIF_OK;
        for (int y = 0; ok && y < h; ++y)
            ok = EGifPutLine(gif, raster.data() + static_cast<size_t>(y) * static_cast<size_t>(w), w) ==
                 GIF_OK;
        GifFreeMapObject(map);
        shown = img;
        has_shown = true;
    }

    // Clearing gif keeps the destructor from closing it a second time.
    bool close() {
        int err = 0;
        const bool closed = gif && EGifCloseFile(gif, &err) == GIF_OK;
        gif = nullptr;
        return ok && closed;
    }
};

GifSink::GifSink(const std::string& path, const core::RunInfo& info, double speed, bool driver_scaling)
    : file_(path),
      info_(info),
      speed_(speed),
      scaling_(driver_scaling),
      layout_{info.drivers},
      display_(info.drivers),
      writer_(std::make_unique<Writer>(file_.get(), layout_.width(), layout_.height())) {
    if (!writer_->ok) throw OutputError("cannot write '" + path + "': GIF encoder failed");
}

GifSink::~GifSink() = default;

// Works from the absolute cycle, so rounding errors do not add up over a run. At 1 MHz and speed
// 2, cycle 1000000 is 50 cs before rounding to the grid.
int64_t GifSink::grid(uint64_t cycle) const {
    const double cs = static_cast<double>(cycle) / info_.clock_hz * 100.0 / speed_;
    return std::llround(cs / kGridCs) * kGridCs;
}

// Goes back from centiseconds to a cycle for the caption, the inverse of grid() apart from the
// rounding.
void GifSink::emit(int delay_cs) {
    const auto cycle = static_cast<uint64_t>(
        std::llround(static_cast<double>(pending_start_) / 100.0 * speed_ * info_.clock_hz));
    writer_->frame(render_lamps(layout_, display_.colours(scaling_),
                                caption(effect_, info_.effect_titles, cycle, info_.clock_hz)),
                   delay_cs);
}

// Shows the pending frame up to `cs`, in pieces of at most kMaxFrameCs.
void GifSink::advance_to(int64_t cs) {
    while (cs > pending_start_) {
        const int delay = static_cast<int>(std::min<int64_t>(cs - pending_start_, kMaxFrameCs));
        emit(delay);
        // Moving the start on with each piece gives the next one its own caption time.
        pending_start_ += delay;
        unshown_ = false;
    }
}

// The old picture must be written before the latch is applied, or the new colours would fill the
// time before it.
void GifSink::latch(const model::Latch& latch, int effect) {
    advance_to(grid(latch.time));
    display_.apply(latch);
    effect_ = effect;
    unshown_ = true;
}

void GifSink::effect(uint64_t cycle, int effect) {
    advance_to(grid(cycle));
    effect_ = effect;
    unshown_ = true;
}

void GifSink::end(uint64_t cycle) {
    if (file_.committed()) return;
    const int64_t stop = grid(cycle);
    advance_to(stop);
    // A change at the very end (or a run of no length) still gets shown,
    // for one grid step.
    if (unshown_ || pending_start_ == 0) emit(kGridCs);
    if (!writer_->close()) {
        // Drops the unfinished file before the error leaves, so that it is not committed.
        file_.discard();
        throw OutputError("cannot write '" + file_.path() + "': GIF encoder failed");
    }
    file_.commit();
}

}  // namespace sim::outputs
