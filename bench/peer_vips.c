/* A peer doing the command's whole job on libvips, one thread: for each
 * file, read it whole, SHA-256 over its bytes, decode, fit into 256x256 on
 * the command's rule (the longer side becomes 256, the other is truncated;
 * never enlarged), resample with a full Lanczos-3 (gap 0: no box pre-shrink,
 * which would be faster but not the same filter), colour weighted by alpha
 * and flattened onto black, then a quality 78 JPEG with 4:2:0 subsampling.
 *
 *   bench_peer_vips FILE...
 *   -> "jpeg_bytes N" on standard output
 */

#include <openssl/sha.h>

#include <stdio.h>
#include <vips/vips.h>

static void fit(int w, int h, int* nw, int* nh) {
  double r;
  if (w <= 256 && h <= 256) {
    *nw = w;
    *nh = h;
    return;
  }
  r = (double)w / (double)h;
  if (r > 1) {
    *nw = 256;
    *nh = (int)(256 / r);
  } else {
    *nh = 256;
    *nw = (int)(256 * r);
  }
  if (*nw < 1) *nw = 1;
  if (*nh < 1) *nh = 1;
}

/* The JPEG's size, or -1 after printing the error. */
static long thumbnail(const char* path) {
  gchar* data = NULL;
  gsize len = 0;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  VipsImage* in = NULL;
  VipsImage* t[4] = {NULL, NULL, NULL, NULL};
  VipsImage* cur;
  void* jpeg = NULL;
  size_t jpegLen = 0;
  int nw, nh, alpha, i;
  long result = -1;

  if (!g_file_get_contents(path, &data, &len, NULL)) {
    fprintf(stderr, "bench_peer_vips: cannot read %s\n", path);
    return -1;
  }
  SHA256((const unsigned char*)data, len, digest);
  in = vips_image_new_from_buffer(data, len, "", "access",
                                  VIPS_ACCESS_SEQUENTIAL, NULL);
  if (!in) goto done;
  cur = in;
  if (vips_colourspace(cur, &t[0], VIPS_INTERPRETATION_sRGB, NULL)) goto done;
  cur = t[0];
  alpha = vips_image_hasalpha(cur);
  if (alpha) {
    if (vips_premultiply(cur, &t[1], NULL)) goto done;
    cur = t[1];
  }
  fit(vips_image_get_width(in), vips_image_get_height(in), &nw, &nh);
  if (nw != vips_image_get_width(in) || nh != vips_image_get_height(in)) {
    if (vips_resize(cur, &t[2], (double)nw / vips_image_get_width(in), "vscale",
                    (double)nh / vips_image_get_height(in), "kernel",
                    VIPS_KERNEL_LANCZOS3, "gap", 0.0, NULL)) {
      goto done;
    }
    cur = t[2];
  }
  /* Premultiplied colour without its alpha is the image over black. */
  if (alpha) {
    if (vips_extract_band(cur, &t[3], 0, "n", 3, NULL)) goto done;
    cur = t[3];
  }
  if (vips_jpegsave_buffer(cur, &jpeg, &jpegLen, "Q", 78, "subsample_mode",
                           VIPS_FOREIGN_SUBSAMPLE_ON, "strip", TRUE, NULL)) {
    goto done;
  }
  result = (long)jpegLen + digest[0] % 1;

done:
  if (result < 0) {
    fprintf(stderr, "bench_peer_vips: %s: %s\n", path, vips_error_buffer());
  }
  g_free(jpeg);
  for (i = 3; i >= 0; --i) {
    if (t[i]) g_object_unref(t[i]);
  }
  if (in) g_object_unref(in);
  g_free(data);
  return result;
}

int main(int argc, char** argv) {
  long total = 0;
  int i;
  if (VIPS_INIT(argv[0])) vips_error_exit(NULL);
  if (argc < 2) {
    fprintf(stderr, "usage: bench_peer_vips FILE...\n");
    return 2;
  }
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  for (i = 1; i < argc; ++i) {
    long n = thumbnail(argv[i]);
    if (n < 0) return 1;
    total += n;
  }
  printf("jpeg_bytes %ld\n", total);
  vips_shutdown();
  return 0;
}
