/*
 * Takes the texts of four marker widgets from the view, has ArucoSettingsFromEntries judge them,
 * and colours each widget by its own verdict.
 */
#include "ui/marker_entries.h"

namespace cvpos {

namespace {

void Colour(View& view, const std::string& entry, const std::optional<bool>& usable) {
  if (usable) view.SetBackground(entry, *usable ? "white" : "pink");
}

}  // namespace

std::optional<ArucoSettings> ReadArucoSettings(
    View& view, const std::function<void(const std::string&)>& print) {
  MarkerEntryTexts texts;
  texts.id = view.Text("entry_aruco_id");
  texts.size = view.Text("entry_aruco_size");
  texts.dictionary = view.Text("aruco_lib_drop");
  texts.target = view.Text(kTargetList);
  MarkerEntryVerdict verdict;
  std::optional<ArucoSettings> s = ArucoSettingsFromEntries(texts, print, &verdict);
  // Colouring does not depend on whether settings came back, so a refused start still shows which
  // entry was at fault.
  Colour(view, "entry_aruco_id", verdict.id);
  Colour(view, "entry_aruco_size", verdict.size);
  Colour(view, "aruco_lib_drop", verdict.dictionary);
  Colour(view, kTargetList, verdict.target);
  return s;
}

}  // namespace cvpos
