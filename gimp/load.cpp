#include "gimp/load.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "format/load_messages.h"
#include "gimp/decoded_picture.h"

namespace qtl::gimp {

namespace {

constexpr char kCommentParasite[] = "gimp-comment";

// A layer over the whole image, filled from `pixels` (rows of `stride` bytes,
// in the layer's own format) in one call.
void AddLayer(gint32 image, GimpImageType type, gint width, gint height, const uint8_t* pixels,
              size_t stride) {
  const gint32 layer = gimp_layer_new(image, "Background", width, height, type, 100,
                                      gimp_image_get_default_new_layer_mode(image));
  gimp_image_insert_layer(image, layer, -1, 0);
  GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
  gegl_buffer_set(buffer, GEGL_RECTANGLE(0, 0, width, height), 0, gimp_drawable_get_format(layer),
                  pixels, static_cast<gint>(stride));
  g_object_unref(buffer);
}

void AttachComment(gint32 image, const char* comment) {
  if (comment[0] == '\0') return;
  GimpParasite* parasite =
      gimp_parasite_new(kCommentParasite, GIMP_PARASITE_PERSISTENT,
                        static_cast<guint32>(std::strlen(comment) + 1), comment);
  gimp_image_attach_parasite(image, parasite);
  gimp_parasite_free(parasite);
}

// The sums of one thumbnail row: red, green, blue and the pixel count of
// each of its pixels.
struct TBox {
  uint64_t red = 0, green = 0, blue = 0, count = 0;
};

// Pixel `x` of a row of `to` pixels covers the source pixels from
// x * from / to up to (x + 1) * from / to (at least one).
int32_t StartOf(int32_t x, int32_t from, int32_t to) {
  return static_cast<int32_t>(int64_t{x} * from / to);
}

// The whole picture averaged into `width` x `height` RGB pixels.
void ScaleDown(const TDecodedPicture& picture, int32_t width, int32_t height, uint8_t* rgb) {
  const uint8_t* colours = picture.Colours();
  TBox* boxes = g_new(TBox, static_cast<size_t>(width));
  for (int32_t y = 0; y < height; ++y) {
    const int32_t top = StartOf(y, picture.Height(), height);
    const int32_t bottom = std::max(StartOf(y + 1, picture.Height(), height), top + 1);
    for (int32_t x = 0; x < width; ++x) boxes[x] = TBox{};
    for (int32_t sy = top; sy < bottom; ++sy) {
      const uint8_t* row = picture.Rows() + picture.Stride() * static_cast<size_t>(sy);
      for (int32_t x = 0; x < width; ++x) {
        const int32_t left = StartOf(x, picture.Width(), width);
        const int32_t right = std::max(StartOf(x + 1, picture.Width(), width), left + 1);
        TBox& box = boxes[x];
        for (int32_t sx = left; sx < right; ++sx) {
          const uint8_t* colour = colours + 3 * size_t{row[sx]};
          box.red += colour[0];
          box.green += colour[1];
          box.blue += colour[2];
          ++box.count;
        }
      }
    }
    uint8_t* out = rgb + 3 * static_cast<size_t>(width) * static_cast<size_t>(y);
    for (int32_t x = 0; x < width; ++x) {
      const TBox& box = boxes[x];
      // Rounded to the nearest level.
      out[3 * x] = static_cast<uint8_t>((box.red + box.count / 2) / box.count);
      out[3 * x + 1] = static_cast<uint8_t>((box.green + box.count / 2) / box.count);
      out[3 * x + 2] = static_cast<uint8_t>((box.blue + box.count / 2) / box.count);
    }
  }
  g_free(boxes);
}

// The thumbnail's side lengths: the picture's when it fits, else scaled so
// that the longer side is `size`, the shorter one at least 1.
void FitInto(int32_t size, int32_t width, int32_t height, int32_t& outWidth, int32_t& outHeight) {
  outWidth = width;
  outHeight = height;
  if (width <= size && height <= size) return;
  if (width >= height) {
    outWidth = size;
    outHeight =
        static_cast<int32_t>(std::max<int64_t>(1, (int64_t{height} * size + width / 2) / width));
  } else {
    outHeight = size;
    outWidth =
        static_cast<int32_t>(std::max<int64_t>(1, (int64_t{width} * size + height / 2) / height));
  }
}

}  // namespace

gint32 LoadImage(const char* path, GError** error) {
  TDecodedPicture picture;
  if (!picture.Decode(path, error)) return -1;
  const gint32 image = gimp_image_new(picture.Width(), picture.Height(), GIMP_INDEXED);
  if (image < 0) {
    g_set_error_literal(error, ErrorDomain(), 0, "GIMP could not make the image.");
    return -1;
  }
  gimp_image_set_filename(image, path);
  // The colour map first: the layer's format is made from it.
  gimp_image_set_colormap(image, picture.Colours(), static_cast<gint>(kColourCount));
  AddLayer(image, GIMP_INDEXED_IMAGE, picture.Width(), picture.Height(), picture.Rows(),
           picture.Stride());
  AttachComment(image, picture.Comment());
  return image;
}

TThumbnail LoadThumbnail(const char* path, gint32 size, GError** error) {
  TThumbnail thumbnail;
  TDecodedPicture picture;
  if (!picture.Decode(path, error)) return thumbnail;
  int32_t width, height;
  FitInto(std::max(size, 1), picture.Width(), picture.Height(), width, height);
  // At most `size` squared pixels, three bytes each.
  uint8_t* rgb = static_cast<uint8_t*>(
      g_try_malloc(3 * static_cast<size_t>(width) * static_cast<size_t>(height)));
  if (rgb == nullptr) {
    g_set_error_literal(error, ErrorDomain(), 0, kMemoryMessage);
    return thumbnail;
  }
  ScaleDown(picture, width, height, rgb);
  const gint32 image = gimp_image_new(width, height, GIMP_RGB);
  if (image >= 0) {
    AddLayer(image, GIMP_RGB_IMAGE, width, height, rgb, 3 * static_cast<size_t>(width));
    thumbnail.image = image;
    thumbnail.width = picture.Width();
    thumbnail.height = picture.Height();
  } else {
    g_set_error_literal(error, ErrorDomain(), 0, "GIMP could not make the image.");
  }
  g_free(rgb);
  return thumbnail;
}

}  // namespace qtl::gimp
