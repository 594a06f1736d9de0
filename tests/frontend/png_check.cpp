// Checks a screenshot: the file loads, has the expected size and is not blank (many colours, and
// no single colour covers nearly all of it).
#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <unordered_map>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kravo-png-check FILE.png [WIDTH HEIGHT]\n");
        return 2;
    }
    int w = 0, h = 0, n = 0;
    // The final 4 forces four bytes per pixel whatever the file holds, and the loop below relies
    // on that stride.
    unsigned char* px = stbi_load(argv[1], &w, &h, &n, 4);
    if (!px) {
        std::fprintf(stderr, "%s: cannot load: %s\n", argv[1], stbi_failure_reason());
        return 1;
    }
    int ok = 0;
    // The size is compared only when both numbers are given. A mismatch does not stop the run, so
    // the colour statistics are still printed.
    if (argc >= 4 && (w != std::atoi(argv[2]) || h != std::atoi(argv[3]))) {
        std::fprintf(stderr, "%s: %dx%d, expected %sx%s\n", argv[1], w, h, argv[2], argv[3]);
        ok = 1;
    }
    std::unordered_map<unsigned, long> counts;
    long total = static_cast<long>(w) * h, top = 0;
    for (long i = 0; i < total; ++i) {
        // Packs red, green and blue into one key and ignores alpha: 255, 128, 0 becomes 0xFF8000.
        unsigned c = px[i * 4] << 16 | px[i * 4 + 1] << 8 | px[i * 4 + 2];
        long k = ++counts[c];
        if (k > top) top = k;
    }
    stbi_image_free(px);
    std::printf("%s: %dx%d, %zu colours, most common covers %.1f%%\n", argv[1], w, h, counts.size(),
                100.0 * top / total);
    if (counts.size() < 64) {
        std::fprintf(stderr, "%s: looks blank (%zu colours)\n", argv[1], counts.size());
        ok = 1;
    }
    // At 1280x720 there are 921600 pixels, so one colour may cover at most 829440.
    if (top > total * 0.9) {
        std::fprintf(stderr, "%s: one colour covers over 90%%\n", argv[1]);
        ok = 1;
    }
    return ok;
}
