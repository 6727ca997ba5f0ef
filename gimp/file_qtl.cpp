// file-qtl: QTL pictures in GIMP 2.10. Three procedures over the core's
// decoder and the writer:
//   file-qtl-load        the picture as an indexed image (extension, magic
//                        "QTL" and MIME type image/x-qtl)
//   file-qtl-load-thumb  its thumbnail for the open dialog
//   file-qtl-save        an indexed image as a QTL picture, run-length coded
//                        or raw, with its comment
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <string>

#include "gimp/export.h"
#include "gimp/export_dialog.h"
#include "gimp/load.h"
#include "gimp/procedure_names.h"

namespace {

using qtl::gimp::kLoadProcedure;
using qtl::gimp::kMimeType;
using qtl::gimp::kSaveProcedure;
using qtl::gimp::kThumbnailProcedure;

constexpr char kAuthor[] = "the qtlimp authors";
constexpr char kCopyright[] = "MIT";
constexpr char kDate[] = "2027";
// The label GIMP shows for the load and save procedures. The thumbnail procedure passes null in
// its place because it is not a file type the user picks.
constexpr char kFormatName[] = "Q-Tessel Image";

// Runs when GIMP asks the plug-in what it offers, not when a picture is opened. Each procedure is
// installed before the handler calls that name it, since those attach to a procedure GIMP already
// knows. The argument arrays fix the positions at which the Run functions read `params`, so a
// change of order here must be made there too.
void Query() {
  static const GimpParamDef loadArgs[] = {
      {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
       const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
      {GIMP_PDB_STRING, const_cast<gchar*>("filename"),
       const_cast<gchar*>("The name of the file to load")},
      {GIMP_PDB_STRING, const_cast<gchar*>("raw-filename"), const_cast<gchar*>("The name entered")},
  };
  static const GimpParamDef loadResults[] = {
      {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Output image")},
  };
  static const GimpParamDef thumbArgs[] = {
      {GIMP_PDB_STRING, const_cast<gchar*>("filename"),
       const_cast<gchar*>("The name of the file to load")},
      {GIMP_PDB_INT32, const_cast<gchar*>("thumb-size"),
       const_cast<gchar*>("Preferred thumbnail size")},
  };
  // These describe what follows the status: entry 0 here is `values[1]` in RunThumbnail, and the
  // five entries together with the status give its count of 6.
  static const GimpParamDef thumbResults[] = {
      {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Thumbnail image")},
      {GIMP_PDB_INT32, const_cast<gchar*>("image-width"),
       const_cast<gchar*>("Width of the full-sized image")},
      {GIMP_PDB_INT32, const_cast<gchar*>("image-height"),
       const_cast<gchar*>("Height of the full-sized image")},
      {GIMP_PDB_INT32, const_cast<gchar*>("image-type"),
       const_cast<gchar*>("Type of the image (INDEXED-IMAGE)")},
      {GIMP_PDB_INT32, const_cast<gchar*>("num-layers"),
       const_cast<gchar*>("Number of layers (1)")},
  };
  // The last two arguments are read only in a non-interactive run; other modes take those choices
  // from the stored options and the dialog.
  static const GimpParamDef saveArgs[] = {
      {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
       const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
      {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
      {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"),
       const_cast<gchar*>("Drawable to export (the visible layers are)")},
      {GIMP_PDB_STRING, const_cast<gchar*>("filename"),
       const_cast<gchar*>("The name of the file to export the image in")},
      {GIMP_PDB_STRING, const_cast<gchar*>("raw-filename"), const_cast<gchar*>("The name entered")},
      {GIMP_PDB_INT32, const_cast<gchar*>("raw"),
       const_cast<gchar*>("Store the pixels raw, not run-length coded (TRUE or FALSE)")},
      {GIMP_PDB_INT32, const_cast<gchar*>("save-comment"),
       const_cast<gchar*>("Store the image's comment (the gimp-comment parasite) (TRUE or FALSE)")},
  };

  gimp_install_procedure(kLoadProcedure, "Loads Q-Tessel pictures (QTL)",
                         "Opens a QTL picture as an indexed image with its 256 colours; its "
                         "comment becomes the image's comment.",
                         kAuthor, kCopyright, kDate, kFormatName, nullptr, GIMP_PLUGIN,
                         G_N_ELEMENTS(loadArgs), G_N_ELEMENTS(loadResults), loadArgs, loadResults);
  gimp_register_file_handler_mime(kLoadProcedure, kMimeType);
  // The magic rule compares the bytes at offset 0 with the string QTL, so a picture can be
  // recognised by content as well as by its extension.
  gimp_register_magic_load_handler(kLoadProcedure, "qtl", "", "0,string,QTL");

  gimp_install_procedure(kThumbnailProcedure, "Loads a thumbnail of a Q-Tessel picture (QTL)",
                         "Scales the picture down to the size asked for, without opening it "
                         "whole.",
                         kAuthor, kCopyright, kDate, nullptr, nullptr, GIMP_PLUGIN,
                         G_N_ELEMENTS(thumbArgs), G_N_ELEMENTS(thumbResults), thumbArgs,
                         thumbResults);
  // Ties the thumbnail procedure to the load procedure, so both must be installed by now.
  gimp_register_thumbnail_loader(kLoadProcedure, kThumbnailProcedure);

  // "INDEXED*" matches indexed images with and without an alpha channel. No results are declared,
  // so a successful save returns the status alone.
  gimp_install_procedure(kSaveProcedure, "Exports Q-Tessel pictures (QTL)",
                         "Writes the image as it shows (its visible layers flattened) as a QTL "
                         "picture: its colour map padded to 256 colours, the pixels run-length "
                         "coded or raw, and its comment in code page 932. Indexed images only; "
                         "without transparency that shows.",
                         kAuthor, kCopyright, kDate, kFormatName, "INDEXED*", GIMP_PLUGIN,
                         G_N_ELEMENTS(saveArgs), 0, saveArgs, nullptr);
  gimp_register_file_handler_mime(kSaveProcedure, kMimeType);
  gimp_register_save_handler(kSaveProcedure, "qtl", "");
}

// GIMP reads a procedure's results after run() has returned, so they live in
// the one run of this process (gimp_main calls run() once).
struct TResults {
  // Slot 0 is the status and the results follow in their declared order. Six slots fit the longest
  // answer, the thumbnail's; a procedure with more results needs a larger array.
  GimpParam values[6];
  gint count = 1;
  GError* error = nullptr;

  // Fills slot 0 and, for a failure with an error set, slot 1 with its message. The string is
  // borrowed from `error`, which therefore must not be freed before GIMP has read it. `count` is
  // otherwise left alone, so success is set first and the caller then raises the count.
  void Status(GimpPDBStatusType status) {
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = status;
    if (status != GIMP_PDB_SUCCESS && error != nullptr) {
      count = 2;
      values[1].type = GIMP_PDB_STRING;
      values[1].data.d_string = error->message;
    }
  }
};

// Reads only the file name, `params[1]`; the run mode and the name entered make no difference to
// loading. A negative image id means failure, and the message LoadImage left in `results.error`
// then goes out with the status.
void RunLoad(const GimpParam* params, gint count, TResults& results) {
  if (count < 3) return results.Status(GIMP_PDB_CALLING_ERROR);
  const gint32 image = qtl::gimp::LoadImage(params[1].data.d_string, &results.error);
  if (image < 0) return results.Status(GIMP_PDB_EXECUTION_ERROR);
  results.Status(GIMP_PDB_SUCCESS);
  results.count = 2;
  results.values[1].type = GIMP_PDB_IMAGE;
  results.values[1].data.d_image = image;
}

void RunThumbnail(const GimpParam* params, gint count, TResults& results) {
  if (count < 2) return results.Status(GIMP_PDB_CALLING_ERROR);
  const qtl::gimp::TThumbnail thumbnail =
      qtl::gimp::LoadThumbnail(params[0].data.d_string, params[1].data.d_int32, &results.error);
  if (thumbnail.image < 0) return results.Status(GIMP_PDB_EXECUTION_ERROR);
  results.Status(GIMP_PDB_SUCCESS);
  results.count = 6;
  results.values[1].type = GIMP_PDB_IMAGE;
  results.values[1].data.d_image = thumbnail.image;
  results.values[2].type = GIMP_PDB_INT32;
  // The size of the full picture, not of the thumbnail. A 640 x 480 picture asked for at 128 gives
  // a 128 x 96 image, while these two values stay 640 and 480.
  results.values[2].data.d_int32 = thumbnail.width;
  results.values[3].type = GIMP_PDB_INT32;
  results.values[3].data.d_int32 = thumbnail.height;
  results.values[4].type = GIMP_PDB_INT32;
  // Describes the picture as file-qtl-load would open it; the thumbnail image itself is RGB.
  results.values[4].data.d_int32 = GIMP_INDEXED_IMAGE;
  results.values[5].type = GIMP_PDB_INT32;
  results.values[5].data.d_int32 = 1;
}

// The image to write: interactively, GIMP's export dialog offers to flatten
// and to convert RGB and greyscale images (a copy it makes, `exported`);
// non-interactively the image as it is.
GimpPDBStatusType RunSave(const GimpParam* params, gint count, TResults& results) {
  if (count < 5) return GIMP_PDB_CALLING_ERROR;
  const auto mode = static_cast<GimpRunMode>(params[0].data.d_int32);
  const gint32 original = params[1].data.d_image;
  gint32 image = original;
  gint32 drawable = params[2].data.d_drawable;
  const char* path = params[3].data.d_string;
  qtl::gimp::TExportOptions options;
  std::string comment = qtl::gimp::ImageComment(original);
  if (mode == GIMP_RUN_NONINTERACTIVE) {
    // The first check covers the arguments every mode needs; `raw` and `save-comment` at positions
    // 5 and 6 need seven.
    if (count < 7) return GIMP_PDB_CALLING_ERROR;
    options.raw = params[5].data.d_int32 != 0 ? 1 : 0;
    options.saveComment = params[6].data.d_int32 != 0 ? 1 : 0;
    return qtl::gimp::ExportImage(image, path, options, comment, &results.error)
               ? GIMP_PDB_SUCCESS
               : GIMP_PDB_EXECUTION_ERROR;
  }
  // Overwrites the defaults only if an earlier export in this GIMP session stored its options
  // under the same key; otherwise `options` stays as constructed.
  gimp_get_data(kSaveProcedure, &options);
  // GIMP's exporters offer to save a comment only when there is one; the
  // choice made for images with one is kept for the next.
  const gint32 lastSaveComment = options.saveComment;
  // Taken before the dialog, which may edit `comment`. With a stored choice of 1 and an image
  // without a comment, this export starts at 0, yet 1 is stored again afterwards, so the next
  // image that has a comment starts at 1.
  const bool hadComment = !comment.empty();
  if (!hadComment) options.saveComment = 0;
  gimp_ui_init(qtl::gimp::kPlugInBinary, FALSE);
  // May replace `image` and `drawable` with those of a converted copy, which is why `original` is
  // kept apart. The toolkit must be initialised before this, as it can open a dialog.
  const GimpExportReturn exported =
      gimp_export_image(&image, &drawable, "QTL", GIMP_EXPORT_CAN_HANDLE_INDEXED);
  // No copy exists after a cancel, so returning here leaves nothing to delete.
  if (exported == GIMP_EXPORT_CANCEL) return GIMP_PDB_CANCEL;
  GimpPDBStatusType status = GIMP_PDB_SUCCESS;
  // A run with the last values skips this dialog and exports with the options fetched above.
  if (mode == GIMP_RUN_INTERACTIVE && !qtl::gimp::RunExportDialog(options, comment)) {
    status = GIMP_PDB_CANCEL;
  }
  if (status == GIMP_PDB_SUCCESS) {
    if (!qtl::gimp::ExportImage(image, path, options, comment, &results.error)) {
      status = GIMP_PDB_EXECUTION_ERROR;
    } else {
      // As GIMP's own exporters do: the comment as edited goes with the image.
      if (options.saveComment != 0) qtl::gimp::SetImageComment(original, comment);
      // Reached only after a successful export, so a cancelled or failed one leaves the stored
      // options unchanged.
      qtl::gimp::TExportOptions kept = options;
      if (!hadComment) kept.saveComment = lastSaveComment;
      // Stores the raw bytes of the struct, which the next export reads straight back, so
      // TExportOptions must remain plain data without pointers or owning members.
      gimp_set_data(kSaveProcedure, &kept, sizeof kept);
    }
  }
  // Only GIMP_EXPORT_EXPORT means that `image` is a copy; otherwise it is the user's own image and
  // must survive. Success, cancel and failure all come through here, so an early return added
  // above would leak the copy.
  if (exported == GIMP_EXPORT_EXPORT) gimp_image_delete(image);
  return status;
}

// Dispatches on the procedure name and hands GIMP pointers into the static `results`, which
// outlive the call.
void Run(const gchar* name, gint count, const GimpParam* params, gint* resultCount,
         GimpParam** resultValues) {
  static TResults results;
  // Needed before any pixel access, because the layers are filled through GEGL buffers.
  gegl_init(nullptr, nullptr);
  // The answer for a name that matches none of the branches; each branch replaces it.
  results.Status(GIMP_PDB_CALLING_ERROR);
  // Copied into a string so that == compares the characters; on the bare pointers it would compare
  // addresses.
  const std::string procedure = name;
  if (procedure == kLoadProcedure) {
    RunLoad(params, count, results);
  } else if (procedure == kThumbnailProcedure) {
    RunThumbnail(params, count, results);
  } else if (procedure == kSaveProcedure) {
    // RunSave returns its status instead of setting it, so this one call also attaches the message
    // of a failed export. A cancel has no error and returns the status alone.
    results.Status(RunSave(params, count, results));
  }
  *resultCount = results.count;
  *resultValues = results.values;
}

}  // namespace

// The slots are init, quit, query and run; the plug-in needs no work at the first two.
const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, Run};

// Expands to the program's entry point, which passes PLUG_IN_INFO to gimp_main; the structure must
// have this name.
MAIN()
