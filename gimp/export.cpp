#include "gimp/export.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "format/palette_colours.h"
#include "gimp/comment_field.h"
#include "gimp/decoded_picture.h"
#include "io/whole_file.h"
#include "writer/qtl_writer.h"

namespace qtl::gimp {

namespace {

constexpr char kCommentParasite[] = "gimp-comment";

bool Fail(GError** error, const std::string& words) {
  g_set_error_literal(error, ErrorDomain(), 0, words.c_str());
  return false;
}

std::string TransparencyAt(gint x, gint y) {
  gchar* sentence = g_strdup_printf(
      "The image shows transparency (at pixel %d, %d); a QTL picture has none. Flatten the image "
      "or remove its alpha channel first.",
      x, y);
  std::string text = sentence;
  g_free(sentence);
  return text;
}

// A duplicate of the image, deleted when it goes.
class TScratchImage {
 public:
  explicit TScratchImage(gint32 image) : image_(gimp_image_duplicate(image)) {}
  ~TScratchImage() {
    if (image_ >= 0) gimp_image_delete(image_);
  }
  TScratchImage(const TScratchImage&) = delete;
  TScratchImage& operator=(const TScratchImage&) = delete;
  gint32 Get() const { return image_; }

 private:
  gint32 image_;
};

const char* BaseTypeName(GimpImageBaseType type) {
  switch (type) {
    case GIMP_RGB:
      return "an RGB image";
    case GIMP_GRAY:
      return "a greyscale image";
    default:
      return "not an indexed image";
  }
}

// Whether the layer shows its own indices where it is opaque: no group, no
// mask, normal mode at full opacity. Only such layers are put together here.
bool IsPlain(gint32 layer) {
  const GimpLayerMode mode = gimp_layer_get_mode(layer);
  return !gimp_item_is_group(layer) && gimp_layer_get_mask(layer) < 0 &&
         (mode == GIMP_LAYER_MODE_NORMAL || mode == GIMP_LAYER_MODE_NORMAL_LEGACY) &&
         gimp_layer_get_opacity(layer) >= 100.0;
}

// The image's visible layers, the bottom one first; false when one of them
// is not plain.
bool VisiblePlainLayers(gint32 image, std::vector<gint32>& visible) {
  gint count = 0;
  gint32* layers = gimp_image_get_layers(image, &count);
  bool plain = true;
  for (gint i = count - 1; i >= 0; --i) {
    if (!gimp_item_get_visible(layers[i])) continue;
    plain = plain && IsPlain(layers[i]);
    visible.push_back(layers[i]);
  }
  g_free(layers);
  return plain;
}

// The visible layers as GIMP shows them, merged in a copy of the image: one
// layer over the whole image, with an alpha channel; -1 when nothing shows.
// (GIMP merges through RGB: where the colour map holds a colour twice, the
// merged pixels take the first index of it.)
gint32 MergedLayer(gint32 scratch) {
  const gint32 layer = gimp_image_merge_visible_layers(scratch, GIMP_CLIP_TO_IMAGE);
  if (layer < 0) return -1;
  gimp_layer_add_alpha(layer);
  gimp_layer_resize_to_image_size(layer);
  return layer;
}

// A block of zeros from the heap, or none when the memory cannot be had (a
// large image then gives a message rather than the end of the plug-in).
class TZeroBlock {
 public:
  explicit TZeroBlock(size_t size) : bytes_(static_cast<uint8_t*>(g_try_malloc0(size))) {}
  ~TZeroBlock() { g_free(bytes_); }
  TZeroBlock(const TZeroBlock&) = delete;
  TZeroBlock& operator=(const TZeroBlock&) = delete;
  uint8_t* Get() const { return bytes_; }

 private:
  uint8_t* bytes_;
};

constexpr char kNoMemory[] = "There is not enough memory to export the image.";

// The indices of the image, top-down, and whether each pixel is covered.
struct TCanvas {
  TCanvas(gint w, gint h)
      : width(w),
        height(h),
        indices(static_cast<size_t>(w) * static_cast<size_t>(h)),
        alpha(static_cast<size_t>(w) * static_cast<size_t>(h)) {}
  gint width;
  gint height;
  TZeroBlock indices;
  TZeroBlock alpha;  // 255 where a layer covers the pixel
};

// Lays `layer` over the canvas: where it is opaque its index shows, where it
// is transparent what is below; a pixel in between is refused. Only the part
// over the canvas is read, in one call.
bool LayOver(gint32 layer, TCanvas& canvas, std::string& problem) {
  gint left = 0, top = 0;
  gimp_drawable_offsets(layer, &left, &top);
  // The layer's part over the canvas, in the layer's own coordinates.
  const gint x0 = std::max(0, -left);
  const gint y0 = std::max(0, -top);
  const gint x1 = std::min(gimp_drawable_width(layer), canvas.width - left);
  const gint y1 = std::min(gimp_drawable_height(layer), canvas.height - top);
  if (x1 <= x0 || y1 <= y0) return true;
  const size_t width = static_cast<size_t>(x1 - x0);
  const size_t height = static_cast<size_t>(y1 - y0);
  const bool hasAlpha = gimp_drawable_has_alpha(layer);
  const size_t bytes = hasAlpha ? 2 : 1;
  TZeroBlock pixels(bytes * width * height);
  if (pixels.Get() == nullptr) {
    problem = kNoMemory;
    return false;
  }
  GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
  gegl_buffer_get(buffer, GEGL_RECTANGLE(x0, y0, x1 - x0, y1 - y0), 1.0,
                  gimp_drawable_get_format(layer), pixels.Get(), GEGL_AUTO_ROWSTRIDE,
                  GEGL_ABYSS_NONE);
  g_object_unref(buffer);
  for (size_t y = 0; y < height; ++y) {
    const gint canvasY = top + y0 + static_cast<gint>(y);
    const size_t row = static_cast<size_t>(canvasY) * static_cast<size_t>(canvas.width);
    for (size_t x = 0; x < width; ++x) {
      const uint8_t* pixel = pixels.Get() + bytes * (y * width + x);
      const uint8_t alpha = hasAlpha ? pixel[1] : 255;
      if (alpha == 0) continue;
      const gint canvasX = left + x0 + static_cast<gint>(x);
      if (alpha != 255) {
        problem = TransparencyAt(canvasX, canvasY);
        return false;
      }
      canvas.indices.Get()[row + static_cast<size_t>(canvasX)] = pixel[0];
      canvas.alpha.Get()[row + static_cast<size_t>(canvasX)] = 255;
    }
  }
  return true;
}

// The canvas's indices into the picture's rows, bottom row first and each
// padded with zeros to its stride; false at the first pixel not covered.
bool TakeCanvas(const TCanvas& canvas, writer::TQtlPicture& picture, std::string& problem) {
  const size_t stride = writer::Stride(canvas.width);
  picture.pixels.assign(stride * static_cast<size_t>(canvas.height), 0);
  for (gint y = 0; y < canvas.height; ++y) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(canvas.width);
    uint8_t* out = picture.pixels.data() + stride * static_cast<size_t>(canvas.height - 1 - y);
    for (gint x = 0; x < canvas.width; ++x) {
      if (canvas.alpha.Get()[row + static_cast<size_t>(x)] != 255) {
        problem = TransparencyAt(x, y);
        return false;
      }
      out[x] = canvas.indices.Get()[row + static_cast<size_t>(x)];
    }
  }
  return true;
}

// The image as it shows: its plain visible layers put together index by
// index, or else GIMP's own merge of them.
bool TakePixels(gint32 image, writer::TQtlPicture& picture, std::string& problem) {
  std::vector<gint32> layers;
  const bool plain = VisiblePlainLayers(image, layers);
  if (layers.empty()) {
    problem = "The image has no visible layer to export.";
    return false;
  }
  TCanvas canvas(picture.width, picture.height);
  if (canvas.indices.Get() == nullptr || canvas.alpha.Get() == nullptr) {
    problem = kNoMemory;
    return false;
  }
  if (plain) {
    for (const gint32 layer : layers) {
      if (!LayOver(layer, canvas, problem)) return false;
    }
    return TakeCanvas(canvas, picture, problem);
  }
  TScratchImage scratch(image);
  const gint32 merged = MergedLayer(scratch.Get());
  if (merged < 0) {
    problem = "The image has no visible layer to export.";
    return false;
  }
  return LayOver(merged, canvas, problem) && TakeCanvas(canvas, picture, problem);
}

// The image's colour map as the picture's 256 entries, padded with black.
void TakeColours(gint32 image, writer::TQtlPicture& picture) {
  gint count = 0;
  guchar* rgb = gimp_image_get_colormap(image, &count);
  uint8_t palette[4 * kColourCount];
  PaletteOfRgb(rgb, count > 0 ? static_cast<size_t>(count) : 0, palette);
  g_free(rgb);
  std::memcpy(picture.palette.data(), palette, sizeof palette);
}

}  // namespace

std::string ImageComment(gint32 image) {
  GimpParasite* parasite = gimp_image_get_parasite(image, kCommentParasite);
  if (parasite == nullptr) return {};
  const char* data = static_cast<const char*>(gimp_parasite_data(parasite));
  const size_t size = gimp_parasite_data_size(parasite);
  std::string text(data != nullptr ? data : "", data != nullptr ? strnlen(data, size) : 0);
  gimp_parasite_free(parasite);
  return text;
}

void SetImageComment(gint32 image, const std::string& comment) {
  if (comment.empty()) {
    gimp_image_detach_parasite(image, kCommentParasite);
    return;
  }
  GimpParasite* parasite =
      gimp_parasite_new(kCommentParasite, GIMP_PARASITE_PERSISTENT,
                        static_cast<guint32>(comment.size() + 1), comment.c_str());
  gimp_image_attach_parasite(image, parasite);
  gimp_parasite_free(parasite);
}

bool ExportImage(gint32 image, const char* path, const TExportOptions& options,
                 const std::string& comment, GError** error) {
  const GimpImageBaseType type = gimp_image_base_type(image);
  if (type != GIMP_INDEXED) {
    return Fail(error, std::string("A QTL picture is an indexed image; this is ") +
                           BaseTypeName(type) +
                           ". Convert it first (Image > Mode > Indexed), or export it "
                           "interactively, which offers to convert it.");
  }
  writer::TQtlPicture picture;
  std::string problem;
  if (options.saveComment != 0 && !CommentFieldOf(comment.c_str(), picture.comment, problem)) {
    return Fail(error, problem);
  }
  picture.width = gimp_image_width(image);
  picture.height = gimp_image_height(image);
  picture.coded = options.raw == 0;
  // 2 GiB of pixel data or more do not open (format/qtl_picture.h).
  if (uint64_t{writer::Stride(picture.width)} * uint64_t(picture.height) >= (uint64_t{1} << 31)) {
    return Fail(error, "The image is too large for a QTL picture (2 GiB of pixels at most).");
  }
  if (!TakePixels(image, picture, problem)) return Fail(error, problem);
  TakeColours(image, picture);
  const std::vector<uint8_t> file = writer::WriteQtl(picture);
  const int failed = WriteWholeFile(path, file.data(), file.size());
  if (failed != 0) {
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(failed), "Could not write '%s': %s",
                gimp_filename_to_utf8(path), g_strerror(failed));
    return false;
  }
  return true;
}

}  // namespace qtl::gimp
