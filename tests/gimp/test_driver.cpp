// qtl-test-driver: a GIMP plug-in of the tests alone. Its one procedure,
// qtl-test-run, reads a list of commands and runs each through GIMP's
// procedure database, so that one start of GIMP serves every case; what
// each gives is written to a file that the tests read (gimp_test.cpp).
//
//   load IN OUT [SAVED RAW]...
//                             file-qtl-load IN, the image dumped to OUT; then
//                             each time given to file-qtl-save, to SAVED
//                             (RAW 1: raw), its result to SAVED.result
//   open IN OUT               gimp-file-load IN (GIMP picks the loader)
//   thumb IN SIZE OUT         file-qtl-load-thumb IN SIZE: "thumb WIDTH HEIGHT
//                             TYPE LAYERS" in OUT, the image in OUT.image
//   export SPEC OUT RAW SAVE RESULT
//                             the image described in SPEC, made in GIMP and
//                             given to file-qtl-save (non-interactive)
//
// Fields are separated by tabs. An image dump is a line
// "image WIDTH HEIGHT BASE-TYPE LAYERS COLOURS COMMENT-BYTES LAYER-BYTES",
// the comment, the colour map (3 bytes a colour) and the first layer's
// pixels in its own format. A failure is "error IMAGES-BEFORE IMAGES-AFTER"
// and the message on the next line.
#include <libgimp/gimp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

gint ImageCount() {
  gint count = 0;
  g_free(gimp_image_list(&count));
  return count;
}

void WriteText(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

std::string ErrorText(const GimpParam* values, gint count, gint before) {
  std::string text = "error " + std::to_string(before) + " " + std::to_string(ImageCount()) + "\n";
  if (count > 1 && values[1].type == GIMP_PDB_STRING && values[1].data.d_string != nullptr) {
    text += values[1].data.d_string;
  }
  return text;
}

std::string CommentOf(gint32 image) {
  GimpParasite* parasite = gimp_image_get_parasite(image, "gimp-comment");
  if (parasite == nullptr) return {};
  const char* data = static_cast<const char*>(gimp_parasite_data(parasite));
  std::string text(data, strnlen(data, gimp_parasite_data_size(parasite)));
  gimp_parasite_free(parasite);
  return text;
}

void DumpImage(gint32 image, const std::string& path) {
  gint layerCount = 0;
  gint32* layers = gimp_image_get_layers(image, &layerCount);
  const gint32 layer = layerCount > 0 ? layers[0] : -1;
  g_free(layers);
  gint colourCount = 0;
  guchar* colours = gimp_image_get_colormap(image, &colourCount);
  const std::string comment = CommentOf(image);
  std::vector<uint8_t> pixels;
  if (layer >= 0) {
    const Babl* format = gimp_drawable_get_format(layer);
    const gint width = gimp_drawable_width(layer);
    const gint height = gimp_drawable_height(layer);
    pixels.resize(size_t(width) * size_t(height) * size_t(babl_format_get_bytes_per_pixel(format)));
    GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
    gegl_buffer_get(buffer, GEGL_RECTANGLE(0, 0, width, height), 1.0, format, pixels.data(),
                    GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    g_object_unref(buffer);
  }
  std::string text = "image " + std::to_string(gimp_image_width(image)) + " " +
                     std::to_string(gimp_image_height(image)) + " " +
                     std::to_string(int(gimp_image_base_type(image))) + " " +
                     std::to_string(layerCount) + " " + std::to_string(colourCount) + " " +
                     std::to_string(comment.size()) + " " + std::to_string(pixels.size()) + "\n";
  text += comment;
  if (colours != nullptr)
    text.append(reinterpret_cast<const char*>(colours), size_t(colourCount) * 3);
  text.append(pixels.begin(), pixels.end());
  g_free(colours);
  WriteText(path, text);
}

gint32 Save(gint32 image, gint32 drawable, const std::string& out, int raw, int saveComment,
            const std::string& result);

// Runs a load procedure and dumps the image or the failure; the image is
// exported as each pair of `saves` (name, raw) says, and deleted.
void Load(const char* procedure, const std::string& in, const std::string& out,
          const std::vector<std::string>& saves) {
  const gint before = ImageCount();
  gint count = 0;
  GimpParam* values =
      gimp_run_procedure(procedure, &count, GIMP_PDB_INT32, GIMP_RUN_NONINTERACTIVE,
                         GIMP_PDB_STRING, in.c_str(), GIMP_PDB_STRING, in.c_str(), GIMP_PDB_END);
  if (values[0].data.d_status == GIMP_PDB_SUCCESS) {
    const gint32 image = values[1].data.d_image;
    DumpImage(image, out);
    for (size_t i = 0; i + 1 < saves.size(); i += 2) {
      Save(image, gimp_image_get_active_drawable(image), saves[i], std::atoi(saves[i + 1].c_str()),
           1, saves[i] + ".result");
    }
    gimp_image_delete(image);
  } else {
    WriteText(out, ErrorText(values, count, before));
  }
  gimp_destroy_params(values, count);
}

void Thumbnail(const std::string& in, int size, const std::string& out) {
  const gint before = ImageCount();
  gint count = 0;
  GimpParam* values = gimp_run_procedure("file-qtl-load-thumb", &count, GIMP_PDB_STRING, in.c_str(),
                                         GIMP_PDB_INT32, size, GIMP_PDB_END);
  if (values[0].data.d_status == GIMP_PDB_SUCCESS && count == 6) {
    const gint32 image = values[1].data.d_image;
    DumpImage(image, out + ".image");
    // The picture's size, its image type and its number of layers.
    WriteText(out, "thumb " + std::to_string(values[2].data.d_int32) + " " +
                       std::to_string(values[3].data.d_int32) + " " +
                       std::to_string(values[4].data.d_int32) + " " +
                       std::to_string(values[5].data.d_int32) + "\n");
    gimp_image_delete(image);
  } else {
    WriteText(out, ErrorText(values, count, before));
  }
  gimp_destroy_params(values, count);
}

gint32 Save(gint32 image, gint32 drawable, const std::string& out, int raw, int saveComment,
            const std::string& result) {
  gint count = 0;
  GimpParam* values = gimp_run_procedure(
      "file-qtl-save", &count, GIMP_PDB_INT32, GIMP_RUN_NONINTERACTIVE, GIMP_PDB_IMAGE, image,
      GIMP_PDB_DRAWABLE, drawable, GIMP_PDB_STRING, out.c_str(), GIMP_PDB_STRING, out.c_str(),
      GIMP_PDB_INT32, raw, GIMP_PDB_INT32, saveComment, GIMP_PDB_END);
  WriteText(result, values[0].data.d_status == GIMP_PDB_SUCCESS ? std::string("ok\n")
                                                                : ErrorText(values, count, 0));
  gimp_destroy_params(values, count);
  return 0;
}

// An image as a spec file describes it (gimp_test.cpp writes them): a line
// "BASE-TYPE WIDTH HEIGHT COLOURS LAYERS COMMENT-BYTES", the comment, the
// colour map, and for each layer, the bottom one first, a line
// "X Y WIDTH HEIGHT VISIBLE ALPHA GROUPED" and its pixels (GROUPED 1: the
// layer is put into a layer group of its own).
gint32 MakeImage(const std::string& spec) {
  FILE* file = std::fopen(spec.c_str(), "rb");
  if (file == nullptr) return -1;
  int type, width, height, colours, layers;
  size_t commentBytes;
  gint32 image = -1;
  if (std::fscanf(file, "%d %d %d %d %d %zu", &type, &width, &height, &colours, &layers,
                  &commentBytes) == 6 &&
      std::fgetc(file) == '\n') {
    image = gimp_image_new(width, height, GimpImageBaseType(type));
    std::string comment(commentBytes, '\0');
    if (std::fread(comment.data(), 1, commentBytes, file) == commentBytes && commentBytes > 0) {
      GimpParasite* parasite = gimp_parasite_new("gimp-comment", GIMP_PARASITE_PERSISTENT,
                                                 guint32(commentBytes + 1), comment.c_str());
      gimp_image_attach_parasite(image, parasite);
      gimp_parasite_free(parasite);
    }
    std::vector<guchar> map(size_t(colours) * 3);
    if (std::fread(map.data(), 1, map.size(), file) == map.size() && colours > 0) {
      gimp_image_set_colormap(image, map.data(), colours);
    }
    for (int i = 0; i < layers; ++i) {
      int x, y, w, h, visible, alpha, grouped;
      if (std::fscanf(file, "%d %d %d %d %d %d %d", &x, &y, &w, &h, &visible, &alpha, &grouped) !=
              7 ||
          std::fgetc(file) != '\n') {
        break;
      }
      static const GimpImageType kTypes[3][2] = {{GIMP_RGB_IMAGE, GIMP_RGBA_IMAGE},
                                                 {GIMP_GRAY_IMAGE, GIMP_GRAYA_IMAGE},
                                                 {GIMP_INDEXED_IMAGE, GIMP_INDEXEDA_IMAGE}};
      const gint32 layer = gimp_layer_new(image, "layer", w, h, kTypes[type][alpha != 0], 100,
                                          GIMP_LAYER_MODE_NORMAL);
      gint32 parent = -1;
      if (grouped != 0) {
        parent = gimp_layer_group_new(image);
        gimp_image_insert_layer(image, parent, -1, 0);
      }
      gimp_image_insert_layer(image, layer, parent, 0);
      gimp_layer_set_offsets(layer, x, y);
      gimp_item_set_visible(layer, visible != 0);
      const Babl* format = gimp_drawable_get_format(layer);
      std::vector<uint8_t> pixels(size_t(w) * size_t(h) *
                                  size_t(babl_format_get_bytes_per_pixel(format)));
      if (std::fread(pixels.data(), 1, pixels.size(), file) != pixels.size()) break;
      GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
      gegl_buffer_set(buffer, GEGL_RECTANGLE(0, 0, w, h), 0, format, pixels.data(),
                      GEGL_AUTO_ROWSTRIDE);
      g_object_unref(buffer);
    }
  }
  std::fclose(file);
  return image;
}

void Export(const std::vector<std::string>& f) {
  const gint32 image = MakeImage(f[1]);
  if (image < 0) return WriteText(f[5], "error 0 0\nthe spec could not be read");
  Save(image, gimp_image_get_active_drawable(image), f[2], std::atoi(f[3].c_str()),
       std::atoi(f[4].c_str()), f[5]);
  gimp_image_delete(image);
}

void RunCommands(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return;
  char line[8192];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const std::vector<std::string> f = Fields(text);
    if (f[0] == "load" && f.size() >= 3) {
      Load("file-qtl-load", f[1], f[2], std::vector<std::string>(f.begin() + 3, f.end()));
    } else if (f[0] == "open" && f.size() == 3) {
      Load("gimp-file-load", f[1], f[2], {});
    } else if (f[0] == "thumb" && f.size() == 4) {
      Thumbnail(f[1], std::atoi(f[2].c_str()), f[3]);
    } else if (f[0] == "export" && f.size() == 6) {
      Export(f);
    }
  }
  std::fclose(file);
}

void Query() {
  static const GimpParamDef args[] = {
      {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"), const_cast<gchar*>("The run mode")},
      {GIMP_PDB_STRING, const_cast<gchar*>("commands"), const_cast<gchar*>("The command file")},
  };
  gimp_install_procedure("qtl-test-run", "Runs the commands of the file-qtl tests", "", "qtlimp",
                         "MIT", "2027", nullptr, nullptr, GIMP_PLUGIN, G_N_ELEMENTS(args), 0, args,
                         nullptr);
}

void Run(const gchar*, gint count, const GimpParam* params, gint* resultCount,
         GimpParam** results) {
  static GimpParam values[1];
  gegl_init(nullptr, nullptr);
  if (count >= 2) RunCommands(params[1].data.d_string);
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_SUCCESS;
  *resultCount = 1;
  *results = values;
}

}  // namespace

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, Run};

MAIN()
