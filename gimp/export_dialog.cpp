/*
 * Builds the export dialog and keeps its Export button in step with the comment. Every edit of the
 * text and every click on the toggle goes through OnChanged to CheckComment, which tries the real
 * conversion and shows its complaint. RunExportDialog owns the shared state, and copies the
 * choices back to the caller only after Export, before the widgets are destroyed.
 */
#include "gimp/export_dialog.h"

#include <libgimp/gimpui.h>

#include "gimp/comment_field.h"
#include "gimp/procedure_names.h"

namespace qtl::gimp {

namespace {

// What the dialog's callbacks change.
struct TDialogState {
  // These pointers hold no references of their own: they are good only until the dialog is
  // destroyed.
  GtkWidget* dialog = nullptr;
  GtkWidget* saveComment = nullptr;
  GtkTextBuffer* text = nullptr;
  GtkWidget* warning = nullptr;
};

std::string TextOf(GtkTextBuffer* buffer) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  // GTK returns a newly allocated string, hence the copy and the g_free.
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string result = text;
  g_free(text);
  return result;
}

// Says whether the comment fits, and offers Export only when it is not to be
// saved or fits.
void CheckComment(TDialogState* state) {
  const bool saving = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(state->saveComment)) != FALSE;
  std::string bytes, problem;
  // The text is tested even when it is not to be saved. A comment of 130 bytes with the toggle off
  // therefore still shows the warning, while Export stays available. The converted bytes are
  // dropped; only the verdict counts.
  const bool fits = CommentFieldOf(TextOf(state->text).c_str(), bytes, problem);
  gtk_label_set_text(GTK_LABEL(state->warning), fits ? "" : problem.c_str());
  gtk_widget_set_visible(state->warning, !fits);
  gtk_dialog_set_response_sensitive(GTK_DIALOG(state->dialog), GTK_RESPONSE_OK, !saving || fits);
}

// Serves both "changed" of the buffer and "toggled" of the button, whose handlers alike take the
// sender and then the user data. The sender is not used, so its differing type does not matter.
void OnChanged(GtkWidget*, gpointer state) {
  CheckComment(static_cast<TDialogState*>(state));
}

GtkWidget* CommentFrame(TDialogState& state, const TExportOptions& options,
                        const std::string& comment) {
  state.saveComment = gtk_check_button_new_with_mnemonic("Save c_omment");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(state.saveComment), options.saveComment != 0);
  GtkWidget* frame = gimp_frame_new(nullptr);
  gtk_frame_set_label_widget(GTK_FRAME(frame), state.saveComment);
  GtkWidget* box = gtk_vbox_new(FALSE, 6);
  gtk_container_add(GTK_CONTAINER(frame), box);

  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_widget_set_size_request(scrolled, 320, 96);
  state.text = gtk_text_buffer_new(nullptr);
  gtk_text_buffer_set_text(state.text, comment.c_str(), -1);
  GtkWidget* view = gtk_text_view_new_with_buffer(state.text);
  // The view holds its own reference, so giving up this one leaves the buffer to live and die with
  // the view.
  g_object_unref(state.text);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);
  // SYNC_CREATE applies the toggle's present state at once, not just from the next click.
  // Switching it off greys the text but does not clear it.
  g_object_bind_property(state.saveComment, "active", scrolled, "sensitive", G_BINDING_SYNC_CREATE);

  GtkWidget* note = gtk_label_new("Stored in code page 932 (Japanese), 124 bytes at most.");
  gtk_misc_set_alignment(GTK_MISC(note), 0.0, 0.5);
  gimp_label_set_attributes(GTK_LABEL(note), PANGO_ATTR_SCALE, PANGO_SCALE_SMALL, -1);
  gtk_box_pack_start(GTK_BOX(box), note, FALSE, FALSE, 0);

  state.warning = gtk_label_new("");
  gtk_misc_set_alignment(GTK_MISC(state.warning), 0.0, 0.5);
  gtk_label_set_line_wrap(GTK_LABEL(state.warning), TRUE);
  gimp_label_set_attributes(GTK_LABEL(state.warning), PANGO_ATTR_WEIGHT, PANGO_WEIGHT_BOLD, -1);
  // Without this, gtk_widget_show_all would reveal the empty label; CheckComment alone decides
  // whether it shows.
  gtk_widget_set_no_show_all(state.warning, TRUE);
  gtk_box_pack_start(GTK_BOX(box), state.warning, FALSE, FALSE, 0);

  // Connected last, so that filling in the text and the toggle above does not run CheckComment
  // before the warning label exists.
  g_signal_connect(state.text, "changed", G_CALLBACK(OnChanged), &state);
  g_signal_connect(state.saveComment, "toggled", G_CALLBACK(OnChanged), &state);
  return frame;
}

}  // namespace

bool RunExportDialog(TExportOptions& options, std::string& comment) {
  // Initialises GTK, so it must come before the first widget is made.
  gimp_ui_init(kPlugInBinary, FALSE);
  // The signal handlers keep the address of this local, so the dialog must be destroyed before the
  // function returns.
  TDialogState state;
  state.dialog = gimp_export_dialog_new("QTL", kPlugInBinary, kSaveProcedure);
  GtkWidget* box = gtk_vbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_pack_start(GTK_BOX(gimp_export_dialog_get_content_area(state.dialog)), box, TRUE, TRUE,
                     0);

  GtkWidget* coded = gtk_check_button_new_with_mnemonic("_Run-length coding");
  // The button says the opposite of the option: ticked means `raw` is 0, here and when it is read
  // back.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(coded), options.raw == 0);
  gtk_box_pack_start(GTK_BOX(box), coded, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), CommentFrame(state, options, comment), TRUE, TRUE, 0);

  gtk_widget_show_all(state.dialog);
  // The signals report only later changes, so the comment the dialog opens with needs this first
  // check.
  CheckComment(&state);
  const bool chosen = gimp_dialog_run(GIMP_DIALOG(state.dialog)) == GTK_RESPONSE_OK;
  if (chosen) {
    options.raw = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(coded)) ? 0 : 1;
    options.saveComment =
        gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(state.saveComment)) ? 1 : 0;
    // Read before the dialog is destroyed, as the buffer goes with its view.
    comment = TextOf(state.text);
  }
  gtk_widget_destroy(state.dialog);
  return chosen;
}

}  // namespace qtl::gimp
