#include "tessary-desktop/view_state.h"

namespace tessary::desktop {

std::string next_plate_id(std::string_view plate_id) {
  if (plate_id == "rram-40nm-landauer") return "liqb1-ncl-th22";
  if (plate_id == "liqb1-ncl-th22") return "crispr-cas9-rloop";
  if (plate_id == "crispr-cas9-rloop") return "ligo-michelson-phase";
  return std::string(kInitialPlate);
}

void ViewState::cycle_plate() { plate_id = next_plate_id(plate_id); }

}  // namespace tessary::desktop
