// The floor under avatar preparation: the work no pipeline can skip, done
// as plainly as the libraries allow and nothing more. For each file: read
// it whole, SHA-256 over its bytes, decode it with libspng to 8-bit RGBA
// (tRNS as alpha), then encode one 256x256 JPEG (quality 78, 4:2:0, the
// accurate integer DCT) of pixels picked from the decoded image, so that
// the ten encodes cost what the command's ten thumbnails cost. No
// resampling: that is what the command adds on top of the floor.
//
//   bench_floor FILE...
//   -> "jpeg_bytes N" on standard output (the encodes' total size)

// jpeglib.h uses FILE and size_t without declaring them.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <openssl/sha.h>
#include <spng.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct SpngDeleter {
  void operator()(spng_ctx* c) const noexcept { spng_ctx_free(c); }
};

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// One read of the whole file into a buffer of its size.
bool readFile(const char* path, std::string& out) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path, "rb"));
  struct stat st {};
  if (!f || fstat(fileno(f.get()), &st) != 0) return false;
  out.resize(static_cast<size_t>(st.st_size));
  return std::fread(out.data(), 1, out.size(), f.get()) == out.size();
}

bool decodeRgba8(const std::string& png, uint32_t& w, uint32_t& h,
                 std::vector<uint8_t>& px) {
  std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(0));
  if (!ctx) return false;
  spng_ihdr ihdr{};
  size_t len = 0;
  if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0 ||
      spng_get_ihdr(ctx.get(), &ihdr) != 0 ||
      spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &len) != 0) {
    return false;
  }
  px.resize(len);
  if (spng_decode_image(ctx.get(), px.data(), len, SPNG_FMT_RGBA8,
                        SPNG_DECODE_TRNS) != 0) {
    return false;
  }
  w = ihdr.width;
  h = ihdr.height;
  return true;
}

// 256x256 RGB picked from the image, colour premultiplied by alpha as the
// command's thumbnails are.
std::vector<uint8_t> pick256(uint32_t w, uint32_t h,
                             const std::vector<uint8_t>& px) {
  std::vector<uint8_t> out(256 * 256 * 3);
  for (uint32_t y = 0; y < 256; ++y) {
    const uint8_t* row = &px[size_t{y * h / 256} * w * 4];
    for (uint32_t x = 0; x < 256; ++x) {
      const uint8_t* p = row + size_t{x * w / 256} * 4;
      uint8_t* o = &out[(size_t{y} * 256 + x) * 3];
      for (int c = 0; c < 3; ++c)
        o[c] = static_cast<uint8_t>((p[c] * p[3] + 127) / 255);
    }
  }
  return out;
}

size_t encodeJpeg(const std::vector<uint8_t>& rgb) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  jpeg_mem_dest(&cinfo, &buf, &len);
  cinfo.image_width = 256;
  cinfo.image_height = 256;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 78, TRUE);
  cinfo.dct_method = JDCT_ISLOW;
  // jpeg_set_defaults already picks 4:2:0 for Y'CbCr; stated for the reader.
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 2;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(&rgb[size_t{cinfo.next_scanline} * 256 * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::free(buf);
  return len;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_floor FILE...\n");
    return 2;
  }
  size_t jpegBytes = 0;
  for (int i = 1; i < argc; ++i) {
    std::string png;
    if (!readFile(argv[i], png)) {
      std::fprintf(stderr, "bench_floor: cannot read %s\n", argv[i]);
      return 1;
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(png.data()), png.size(),
           digest);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> px;
    if (!decodeRgba8(png, w, h, px)) {
      std::fprintf(stderr, "bench_floor: cannot decode %s\n", argv[i]);
      return 1;
    }
    jpegBytes += encodeJpeg(pick256(w, h, px)) + digest[0] % 1;
  }
  std::printf("jpeg_bytes %zu\n", jpegBytes);
  return 0;
}
