// A PNG encoder for pictures made many times a second and thrown away: a palette of at most 256
// colours where the picture has no more (else RGBA rows filtered by their left neighbour, "Sub",
// so that a plain background becomes runs of zeros), and one deflate block of fixed codes that
// holds literals and runs (matches at distance 1) only. A few milliseconds
// for 800 x 600, where a searching compressor takes tens; the file is larger, which loopback
// does not mind.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tools/dravel-host/picture/render.h"

namespace host_tool {
namespace {

constexpr int kMinRun = 3, kMaxRun = 258;
constexpr int kEndOfBlock = 256;
constexpr uint8_t kFilterSub = 1;
constexpr uint32_t kAdlerModulus = 65521;
constexpr size_t kAdlerBlock = 5552;  // bytes summed before the modulus must be taken

// Lengths 3 to 258 of deflate's fixed table: base length and extra bits of codes 257 to 285.
constexpr int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

struct Code {
    uint16_t bits;  // already reversed: deflate sends Huffman codes from their top bit
    uint8_t length;
};

uint16_t reversed(uint16_t code, int length) {
    uint16_t out = 0;
    for (int i = 0; i < length; ++i) out |= ((code >> i) & 1) << (length - 1 - i);
    return out;
}

// The fixed literal/length codes (RFC 1951, 3.2.6).
std::array<Code, 288> fixedCodes() {
    std::array<Code, 288> codes{};
    for (int v = 0; v < 288; ++v) {
        int length, code;
        if (v < 144)
            length = 8, code = 0x30 + v;
        else if (v < 256)
            length = 9, code = 0x190 + (v - 144);
        else if (v < 280)
            length = 7, code = v - 256;
        else
            length = 8, code = 0xC0 + (v - 280);
        codes[v] = {reversed(static_cast<uint16_t>(code), length), static_cast<uint8_t>(length)};
    }
    return codes;
}

class Bits {
public:
    explicit Bits(std::string *out) : out_(out) {}
    void put(uint32_t value, int count) {
        buffer_ |= uint64_t(value) << used_;
        used_ += count;
        while (used_ >= 8) {
            out_->push_back(static_cast<char>(buffer_ & 0xFF));
            buffer_ >>= 8;
            used_ -= 8;
        }
    }
    void flush() {
        if (used_ > 0) out_->push_back(static_cast<char>(buffer_ & 0xFF));
        buffer_ = 0;
        used_ = 0;
    }

private:
    std::string *out_;
    uint64_t buffer_ = 0;
    int used_ = 0;
};

const std::array<uint32_t, 256> &crcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

uint32_t crc(const std::string &bytes, size_t from) {
    const auto &table = crcTable();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = from; i < bytes.size(); ++i)
        c = table[(c ^ static_cast<uint8_t>(bytes[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void putBigEndian(std::string *out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

void chunk(std::string *png, const char *type, const std::string &data) {
    putBigEndian(png, static_cast<uint32_t>(data.size()));
    const size_t start = png->size();
    png->append(type, 4);
    png->append(data);
    putBigEndian(png, crc(*png, start));
}

class Deflate {
public:
    explicit Deflate(std::string *out) : bits_(out) {
        bits_.put(1, 1);  // the final block
        bits_.put(1, 2);  // of fixed codes
    }

    // The next bytes of the stream: literals, and runs of a repeated byte as matches.
    void add(const uint8_t *bytes, size_t n) {
        adler(bytes, n);
        for (size_t i = 0; i < n;) {
            if (bytes[i] == last_) {
                size_t j = i;
                while (j < n && bytes[j] == last_) ++j;
                repeats_ += j - i;
                i = j;
                continue;
            }
            endRun();
            put(bytes[i]);
            last_ = bytes[i++];
        }
    }

    // Ends the block; the checksum of the uncompressed bytes follows it.
    uint32_t finish() {
        endRun();
        put(kEndOfBlock);
        bits_.flush();
        return uint32_t(b_ % kAdlerModulus) << 16 | uint32_t(a_ % kAdlerModulus);
    }

private:
    void endRun() {
        size_t count = repeats_;
        repeats_ = 0;
        while (count >= kMinRun) {
            const int length = count > kMaxRun
                                   ? (count - kMaxRun < kMinRun ? kMaxRun - kMinRun : kMaxRun)
                                   : static_cast<int>(count);
            int code = 28;
            while (kLengthBase[code] > length) --code;
            put(257 + code);
            bits_.put(length - kLengthBase[code], kLengthExtra[code]);
            bits_.put(0, 5);  // distance 1: code 0, no extra bits
            count -= length;
        }
        for (; count > 0; --count) put(last_);
    }
    void put(int symbol) {
        static const std::array<Code, 288> codes = fixedCodes();
        bits_.put(codes[symbol].bits, codes[symbol].length);
    }
    void adler(const uint8_t *bytes, size_t n) {
        while (n > 0) {
            const size_t block = std::min(n, kAdlerBlock);
            for (size_t i = 0; i < block; ++i) {
                a_ += bytes[i];
                b_ += a_;
            }
            a_ %= kAdlerModulus;
            b_ %= kAdlerModulus;
            bytes += block;
            n -= block;
        }
    }

    Bits bits_;
    int last_ = -1;  // the byte written last, for runs
    size_t repeats_ = 0;
    uint32_t a_ = 1, b_ = 0;
};

}  // namespace

namespace {

constexpr int kMaxPalette = 256;
constexpr uint8_t kFilterNone = 0;
constexpr uint8_t kColourIndexed = 3, kColourRgba = 6;

// The picture as palette indices, one byte a pixel, when it has at most 256 colours (the live
// pictures have a handful: background, frame, text, strokes, scene); false otherwise.
bool indexed(const Image &image, std::vector<uint32_t> *palette, std::vector<uint8_t> *indices) {
    const size_t pixels = size_t(image.width) * image.height;
    indices->resize(pixels);
    uint32_t previous = 0;
    uint8_t previousIndex = 0;
    bool any = false;
    for (size_t p = 0; p < pixels; ++p) {
        uint32_t colour;
        memcpy(&colour, &image.rgba[p * 4], 4);
        if (!any || colour != previous) {
            auto found = std::find(palette->begin(), palette->end(), colour);
            if (found == palette->end()) {
                if (palette->size() == kMaxPalette) return false;
                palette->push_back(colour);
                found = palette->end() - 1;
            }
            previous = colour;
            previousIndex = static_cast<uint8_t>(found - palette->begin());
            any = true;
        }
        (*indices)[p] = previousIndex;
    }
    return true;
}

}  // namespace

std::string encodePngFast(const Image &image) {
    std::vector<uint32_t> palette;
    std::vector<uint8_t> indices;
    const bool small = indexed(image, &palette, &indices);
    const std::string signature = "\x89PNG\r\n\x1a\n";
    std::string png = signature;
    std::string header;
    putBigEndian(&header, static_cast<uint32_t>(image.width));
    putBigEndian(&header, static_cast<uint32_t>(image.height));
    header += char(8);  // bits a sample (or an index)
    header += char(small ? kColourIndexed : kColourRgba);
    header += std::string("\x00\x00\x00", 3);  // deflate, the five filters, no interlace
    chunk(&png, "IHDR", header);
    if (small) {
        std::string colours, alphas;
        for (uint32_t c : palette) {
            const uint8_t *rgba = reinterpret_cast<const uint8_t *>(&c);
            colours.append(reinterpret_cast<const char *>(rgba), 3);
            alphas += static_cast<char>(rgba[3]);
        }
        chunk(&png, "PLTE", colours);
        chunk(&png, "tRNS", alphas);
    }

    std::string data = "\x78\x01";  // zlib: deflate, 32 KiB window, no dictionary
    Deflate deflate(&data);
    const size_t stride = small ? size_t(image.width) : size_t(image.width) * 4;
    std::vector<uint8_t> line(stride + 1);
    for (int y = 0; y < image.height; ++y) {
        if (small) {
            // Runs of one index need no filter.
            line[0] = kFilterNone;
            memcpy(&line[1], &indices[size_t(y) * stride], stride);
        } else {
            const uint8_t *row = image.rgba.data() + y * stride;
            line[0] = kFilterSub;
            memcpy(&line[1], row, 4);
            for (size_t i = 4; i < stride; ++i)
                line[i + 1] = static_cast<uint8_t>(row[i] - row[i - 4]);
        }
        deflate.add(line.data(), line.size());
    }
    putBigEndian(&data, deflate.finish());
    chunk(&png, "IDAT", data);
    chunk(&png, "IEND", "");
    return png;
}

}  // namespace host_tool
