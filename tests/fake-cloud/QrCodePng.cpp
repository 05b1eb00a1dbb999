/*
 * Turns text into a QR code drawn as a grayscale PNG and returns that PNG as base64 text.
 * qrCodePngBase64 has libqrencode encode the text in 8-bit mode at medium error correction. It
 * then paints each dark module as a block of black pixels on a white square that keeps a white
 * border around the code. grayPng compresses those rows with libpng into a string, and base64
 * turns the string into text.
 */
#include "tests/fake-cloud/FakeCloud.h"

#include <png.h>
#include <qrencode.h>

#include <stdexcept>

namespace fake_cloud
{
    namespace
    {
        // Each module becomes a 4 by 4 pixel block, and the white border is 4 modules wide on
        // every side.
        constexpr int pixelsPerModule = 4, quietModules = 4;

        std::string base64 (const std::string& bytes)
        {
            static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            std::string text;

            // Each group of up to three bytes becomes four characters, and a short final group is
            // padded with '=': 4 input bytes give 8 characters, the last two of them '='.
            for (size_t i = 0; i < bytes.size(); i += 3)
            {
                const auto remaining = bytes.size() - i;
                uint32_t group = (uint32_t) (unsigned char) bytes[i] << 16;

                if (remaining > 1) group |= (uint32_t) (unsigned char) bytes[i + 1] << 8;
                if (remaining > 2) group |= (uint32_t) (unsigned char) bytes[i + 2];

                text += alphabet[(group >> 18) & 63];
                text += alphabet[(group >> 12) & 63];
                text += remaining > 1 ? alphabet[(group >> 6) & 63] : '=';
                text += remaining > 2 ? alphabet[group & 63] : '=';
            }

            return text;
        }

        std::string grayPng (const std::vector<std::vector<unsigned char>>& rows)
        {
            auto* png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
            auto* info = png_create_info_struct (png);
            std::string bytes;

            // libpng jumps back here on any error while writing, so the structures are released
            // and a C++ exception takes the place of the jump.
            if (setjmp (png_jmpbuf (png)))
            {
                png_destroy_write_struct (&png, &info);
                throw std::runtime_error ("PNG encoding failed");
            }

            png_set_write_fn (png, &bytes,
                              [] (png_structp p, png_bytep data, png_size_t size)
                              { static_cast<std::string*> (png_get_io_ptr (p))->append ((const char*) data, size); },
                              nullptr);
            // The image is square, rows.size() pixels on each side, so every row must hold exactly
            // that many bytes.
            png_set_IHDR (png, info, (png_uint_32) rows.size(), (png_uint_32) rows.size(), 8, PNG_COLOR_TYPE_GRAY,
                          PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_write_info (png, info);

            for (const auto& row : rows)
                png_write_row (png, row.data());

            png_write_end (png, nullptr);
            png_destroy_write_struct (&png, &info);
            return bytes;
        }
    }

    std::string qrCodePngBase64 (const std::string& text)
    {
        auto* code = QRcode_encodeString (text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);

        if (code == nullptr)
            throw std::runtime_error ("QR encoding failed");

        // A code 21 modules wide gives 21 + 8 = 29 modules, so a 116 by 116 pixel image that stays
        // white until the dark modules are painted.
        const int modules = code->width + 2 * quietModules;
        std::vector<std::vector<unsigned char>> rows ((size_t) (modules * pixelsPerModule),
                                                      std::vector<unsigned char> ((size_t) (modules * pixelsPerModule), 255));

        // Only bit 0 of each libqrencode byte marks a dark module; the other bits are ignored.
        for (int y = 0; y < code->width; ++y)
            for (int x = 0; x < code->width; ++x)
                if ((code->data[y * code->width + x] & 1) != 0)
                    for (int py = 0; py < pixelsPerModule; ++py)
                        for (int px = 0; px < pixelsPerModule; ++px)
                            rows[(size_t) ((y + quietModules) * pixelsPerModule + py)]
                                [(size_t) ((x + quietModules) * pixelsPerModule + px)] = 0;

        // The code is freed before the PNG is made, so a PNG failure cannot leak it.
        QRcode_free (code);
        return base64 (grayPng (rows));
    }
}
