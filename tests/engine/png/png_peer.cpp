// libpng as the PNG codec's peer in the tests.
//   png_peer read FILE OUT        OUT: the file's pixels as 8-bit RGBA
//   png_peer write FILE W H TYPE FILTER IN
//                                 FILE: IN's 8-bit samples of colour type TYPE
//                                 (0, 2, 4 or 6), every row with FILTER (0-4)
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace {

// Uses libpng's simplified API in two steps: begin reads the header into image, finish decodes the
// rows. If either fails, libpng's message is printed and the status is 1, before OUT is opened.
int read(const char* file, const char* out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file)) {
        std::fprintf(stderr, "libpng: %s\n", image.message);
        return 1;
    }
    // begin has filled in the file's own format; replacing it makes finish convert to four bytes a
    // pixel. PNG_IMAGE_SIZE works from this field, so the buffer has to be sized afterwards.
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        std::fprintf(stderr, "libpng: %s\n", image.message);
        return 1;
    }
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(pixels.data()), pixels.size());
    return 0;
}

int write(const char* file, png_uint_32 width, png_uint_32 height, int type, int filter, const char* in) {
    static const int filters[5] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                                   PNG_FILTER_PAETH};
    const int channels = type == 0 ? 1 : type == 2 ? 3 : type == 4 ? 2 : 4;
    std::ifstream source(in, std::ios::binary);
    std::vector<png_byte> samples{std::istreambuf_iterator<char>(source), {}};
    // The samples must fill the image exactly: 29 x 11 of type 2 takes 957 bytes. The check comes
    // before fopen, so refused arguments leave FILE as it was, and size_t keeps the product from
    // wrapping at 32 bits.
    if (samples.size() != size_t(width) * height * channels || filter < 0 || filter > 4) return 2;
    FILE* f = std::fopen(file, "wb");
    if (!f) return 1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // No error handlers were given above, so an error in the libpng calls below prints its
    // message, jumps back here and ends with status 1.
    if (setjmp(png_jmpbuf(png))) return 1;
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // One filter instead of a set leaves libpng nothing to choose. It must be set before the first
    // row is written.
    png_set_filter(png, 0, filters[filter]);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, &samples[size_t(y) * width * channels]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the file only on closing, so a failed close counts as a failed
    // write.
    return std::fclose(f) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "read") return read(argv[2], argv[3]);
    if (argc == 8 && std::string_view(argv[1]) == "write") {
        return write(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                     argv[7]);
    }
    std::fprintf(stderr, "usage: png_peer read FILE OUT | write FILE W H TYPE FILTER IN\n");
    return 2;
}
