#pragma once
// What the window drives: the view state it shows and changes, and the operations a key asks
// of the model beyond plain field writes (running the query, reading a hit's detail). The
// model implements it; the window owns the model through it.

#include <functional>

#include <string>

#include "tessary-desktop/keys.h"
#include "tessary-desktop/view_state.h"

namespace tessary::desktop {

class Workstation {
 public:
  virtual ~Workstation() = default;
  virtual ViewState& state() = 0;
  // Searches for the current query and replaces the hits and the status line.
  virtual void run_query() = 0;
  // Fills state().detail for the selected hit from the store (nothing when none is selected).
  virtual void load_detail() = 0;
  // Completes what the next frame (or a copy or open of the selected hit's citation) reads of
  // the hits: the citations of the cards shown and of the selected hit.
  virtual void prepare_frame() = 0;
  // Fills state().works for the library list (library_open is set); nothing by default.
  virtual void load_library() {}
  // Fills state().work_detail for the selected work; nothing by default.
  virtual void load_work_detail() {}
  // What Ctrl+C copies: the formatted reference, with its link, of the selected work in the
  // library or of the selected hit's idea; by default the selected hit's citation.
  virtual std::string reference_to_copy() { return selected_address(state()); }
  // Writes what the write-back box holds (state().box, its `saving` set) to the store. The
  // outcome comes with take_news(): the box closes and the change shows, or the box keeps
  // its text and write_message says why. By default there is nothing to write to.
  virtual void save_box() {
    if (!state().box) return;
    state().box->saving = false;
    state().write_message = "Nothing saved: this window has no store to write to";
  }
  // Starts following what the model shows when others may change it (a store written by
  // other processes); `wake` is then called, from another thread, whenever take_news() has
  // something. Nothing by default.
  virtual void follow(std::function<void()> wake) { (void)wake; }
  // Takes in what changed since; true when the view has to be painted again.
  virtual bool take_news() { return false; }
};

}  // namespace tessary::desktop
