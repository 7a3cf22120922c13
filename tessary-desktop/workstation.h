#pragma once
// What the window drives: the view state it shows and changes, and the one operation a key
// asks of the model beyond plain field writes (running the query). The model implements it;
// the window owns the model through it.

#include "tessary-desktop/view_state.h"

namespace tessary::desktop {

class Workstation {
 public:
  virtual ~Workstation() = default;
  virtual ViewState& state() = 0;
  // Searches for the current query and replaces the hits and the status line.
  virtual void run_query() = 0;
};

}  // namespace tessary::desktop
