/*
 * Draws one line of text into the brightness plane of a black NV12 picture. Fontconfig supplies
 * the file of a sans-serif face, FreeType renders its glyphs one by one, and their coverage
 * becomes luma while a pen position moves to the right. The colour plane keeps its neutral value,
 * so the text is white with grey edges. When no font can be found or opened, the black picture is
 * returned as it is.
 */
#include "virtual-camera/framesreader.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>

namespace kelmar::vcam {

namespace {

constexpr char kCardText[] = "KELMAR Virtual Camera";
constexpr int kTextLeft = 48;
constexpr int kTextPixels = 22;

// The file and face index of the system's sans-serif font; false when fontconfig knows none.
bool findSansSerif(std::string& file, int& index)
{
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config)
        return false;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    bool found = false;
    if (pattern) {
        // Both substitutions have to come before FcFontMatch, which expects a completed pattern.
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
            FcChar8* path = nullptr;
            if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) {
                // Copied, because the path belongs to the match destroyed below.
                file = reinterpret_cast<const char*>(path);
                if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch)
                    index = 0;
                found = true;
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    return found;
}

} // namespace

std::vector<unsigned char> renderPlaceholderCard()
{
    std::vector<unsigned char> picture = makeBlackNv12Frame();
    std::string file;
    int index = 0;
    if (!findSansSerif(file, index))
        return picture;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return picture;
    FT_Face face = nullptr;
    // The size is set before the metrics are read, since they are scaled to it.
    if (FT_New_Face(library, file.c_str(), index, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, kTextPixels) == 0) {
        // One line centred vertically as the ascent plus descent of the face at this size.
        const int ascent = int(face->size->metrics.ascender >> 6);
        const int descent = int(-face->size->metrics.descender >> 6);
        // With an ascent of 20 and a descent of 5 in 1080 rows: 1055 / 2 = 527, plus 20 puts the
        // baseline at row 547.
        const int baseline = (kPictureHeight - (ascent + descent)) / 2 + ascent;
        // In 64ths of a pixel, as FreeType's advances are: 48 pixels are 3072. Fractions add up
        // instead of being lost at each glyph.
        long penX = long(kTextLeft) << 6;
        FT_UInt previous = 0;
        for (const char* c = kCardText; *c; ++c) {
            const FT_UInt glyph = FT_Get_Char_Index(face, FT_ULong(static_cast<unsigned char>(*c)));
            // Index 0 means the face lacks the character, so such a pair gets no kerning.
            if (previous && glyph && FT_HAS_KERNING(face)) {
                FT_Vector kerning{};
                FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kerning);
                penX += kerning.x;
            }
            previous = glyph;
            if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER) != 0)
                continue;
            const FT_GlyphSlot slot = face->glyph;
            const FT_Bitmap& bitmap = slot->bitmap;
            const int left = int(penX >> 6) + slot->bitmap_left;
            // bitmap_top counts upwards from the baseline, while rows count downwards.
            const int top = baseline - slot->bitmap_top;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                const int y = top + int(row);
                if (y < 0 || y >= kPictureHeight)
                    continue;
                for (unsigned col = 0; col < bitmap.width; ++col) {
                    const int x = left + int(col);
                    // Keeps a right margin as wide as the left one: the last column drawn is 1871.
                    if (x < 0 || x >= kPictureWidth - kTextLeft)
                        continue;
                    // Rows lie pitch bytes apart, which can be more than the width. Coverage 0 to
                    // 255 maps to luma 16 to 235; 128 gives 16 + 110 = 126.
                    const int coverage = bitmap.buffer[row * unsigned(bitmap.pitch) + col];
                    unsigned char& luma = picture[std::size_t(y) * kPictureWidth + std::size_t(x)];
                    // Glyphs may overlap a little; the brighter wins, as text drawn over text would.
                    const int value = 16 + (219 * coverage + 127) / 255;
                    if (value > luma)
                        luma = static_cast<unsigned char>(value);
                }
            }
            penX += slot->advance.x;
        }
    }
    // The face also exists when only setting its size failed, and it goes before the library that
    // owns it.
    if (face)
        FT_Done_Face(face);
    FT_Done_FreeType(library);
    return picture;
}

} // namespace kelmar::vcam
