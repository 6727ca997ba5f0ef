// The interactive export dialog: run-length coding or raw, and the comment,
// editable, with a "Save comment" toggle, as GIMP's own exporters show it.
#pragma once

#include <string>

#include "gimp/export.h"

namespace qtl::gimp {

// Shows the dialog with `options` and `comment`; true when the person chose
// Export, with their choices in both.
bool RunExportDialog(TExportOptions& options, std::string& comment);

}  // namespace qtl::gimp
