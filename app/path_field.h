#pragma once

// The labelled row of a folder field with its "Browse..." button, as all three folder fields of
// the wizard draw it.

#include "app/app.h"
#include "app/column.h"

namespace varnu::assets {

/// Draws `label` (when not empty), then a text input bound to `field` with the widget id
/// id + ".path" and a "Browse..." button with id + ".browse", and moves the column below them.
/// Any edit of the text re-examines both installation folders at once, whichever field it is.
/// The button opens the browser on the field's folder; a path chosen at once goes into the
/// field (and is examined), otherwise the path the browser returns later goes to `target`.
void drawPathField(App& app, Column& column, const char* id, const char* label, ui::TextField& field,
                   const char* browserTitle, BrowseTarget target);

}  // namespace varnu::assets
