// jpeglib.h uses FILE and size_t without declaring them, and jerror.h
// needs jpeglib.h.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "platform/image/jpeg_encoder.hpp"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace platform::image {
namespace {

// libjpeg reports a fatal error through error_exit, which must not return.
// Ours records the text and jumps back into compress(), the one function
// that calls the library; nothing with a destructor lives between the two.
struct errorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// The compressed bytes, in a buffer that libjpeg's callbacks grow with
// realloc: no C++ allocation (and so no exception) inside the library.
struct memoryDestination {
  jpeg_destination_mgr pub;
  unsigned char* data;
  size_t capacity;
  size_t used;  // set when the library has finished
};

extern "C" void onErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<errorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings would otherwise go to standard error.
extern "C" void onOutputMessage(j_common_ptr) {}

extern "C" void onInitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<memoryDestination*>(cinfo->dest);
  dest->pub.next_output_byte = dest->data;
  dest->pub.free_in_buffer = dest->capacity;
}

extern "C" boolean onEmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<memoryDestination*>(cinfo->dest);
  size_t grown = dest->capacity * 2;
  auto* bigger = static_cast<unsigned char*>(std::realloc(dest->data, grown));
  if (bigger == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
  dest->data = bigger;
  // The library only calls this when the whole buffer is full.
  dest->pub.next_output_byte = bigger + dest->capacity;
  dest->pub.free_in_buffer = grown - dest->capacity;
  dest->capacity = grown;
  return TRUE;
}

extern "C" void onTermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<memoryDestination*>(cinfo->dest);
  dest->used = dest->capacity - dest->pub.free_in_buffer;
}

// Owns the compressor and its output buffer; the destructor releases both
// on every way out, a failed compression included.
struct compressor {
  jpeg_compress_struct cinfo;
  errorManager err;
  memoryDestination dest;

  compressor() {
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&err, 0, sizeof err);
    std::memset(&dest, 0, sizeof dest);
  }
  ~compressor() {
    // Safe on a zeroed or half-created struct: it frees what exists.
    jpeg_destroy_compress(&cinfo);
    std::free(dest.data);
  }
  compressor(const compressor&) = delete;
  compressor& operator=(const compressor&) = delete;
};

// Runs the whole compression of an RGB image (rows of width * 3 bytes).
// Returns false with c->err.message set when libjpeg failed.
bool compress(compressor* c, const unsigned char* rgb, JDIMENSION width,
              JDIMENSION height, int quality) {
  c->cinfo.err = jpeg_std_error(&c->err.pub);
  c->err.pub.error_exit = onErrorExit;
  c->err.pub.output_message = onOutputMessage;
  if (setjmp(c->err.jump) != 0) return false;

  jpeg_create_compress(&c->cinfo);
  c->dest.capacity = 16384;
  c->dest.data = static_cast<unsigned char*>(std::malloc(c->dest.capacity));
  if (c->dest.data == nullptr) {
    ERREXIT1(&c->cinfo, JERR_OUT_OF_MEMORY, 10);
  }
  c->dest.pub.init_destination = onInitDestination;
  c->dest.pub.empty_output_buffer = onEmptyOutputBuffer;
  c->dest.pub.term_destination = onTermDestination;
  c->cinfo.dest = &c->dest.pub;

  c->cinfo.image_width = width;
  c->cinfo.image_height = height;
  c->cinfo.input_components = 3;
  c->cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c->cinfo);
  jpeg_set_colorspace(&c->cinfo, JCS_YCbCr);
  // Baseline tables: every quantiser limited to 8 bits.
  jpeg_set_quality(&c->cinfo, quality, TRUE);
  c->cinfo.dct_method = JDCT_ISLOW;
  c->cinfo.optimize_coding = FALSE;
  c->cinfo.arith_code = FALSE;
  c->cinfo.comp_info[0].h_samp_factor = 2;
  c->cinfo.comp_info[0].v_samp_factor = 2;
  for (int i = 1; i < 3; ++i) {
    c->cinfo.comp_info[i].h_samp_factor = 1;
    c->cinfo.comp_info[i].v_samp_factor = 1;
  }

  jpeg_start_compress(&c->cinfo, TRUE);
  const size_t stride = size_t{width} * 3;
  while (c->cinfo.next_scanline < c->cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + c->cinfo.next_scanline * stride);
    jpeg_write_scanlines(&c->cinfo, &row, 1);
  }
  jpeg_finish_compress(&c->cinfo);
  return true;
}

}  // namespace

error::Result<std::string> EncodeJpeg(const Rgba8& img, int quality) {
  if (quality < 1 || quality > 100) {
    return error::Error("JPEG encode: quality must be 1 to 100");
  }
  if (img.pixels.size() != size_t{img.width} * img.height * 4) {
    return error::Error(
        "JPEG encode: pixel data does not match the image size");
  }
  // JPEG has no alpha: colour is premultiplied, transparent becomes black.
  std::vector<unsigned char> rgb(size_t{img.width} * img.height * 3);
  const uint8_t* p = img.pixels.data();
  for (size_t i = 0, n = size_t{img.width} * img.height; i < n; ++i, p += 4) {
    const unsigned a = p[3];
    for (int k = 0; k < 3; ++k) {
      rgb[i * 3 + k] = static_cast<unsigned char>((p[k] * a + 127) / 255);
    }
  }
  compressor c;
  if (!compress(&c, rgb.data(), img.width, img.height, quality)) {
    return error::Error(std::string("JPEG encode: ") + c.err.message);
  }
  return std::string(reinterpret_cast<const char*>(c.dest.data), c.dest.used);
}

}  // namespace platform::image
