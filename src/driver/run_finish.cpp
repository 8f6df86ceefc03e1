// SPDX-License-Identifier: GPL-2.0-or-later
// The run's finish: the final genealogy, the acceptance block, the notes of an
// interrupted run, the outputs closed and the checkpoint of a complete run removed.
#include "driver/interrupts.hpp"
#include "driver/run_state.hpp"
#include "input/par_format.hpp"

namespace stepco {

int finish_run(Run& run) {
  const std::string& base_name = run.args.base_name;
  if (run.tree_record) run.tree_record->close();
  if (run.demography_record) run.demography_record->close();
  if (run.rates_record) run.rates_record->close();
  run.sample_file->close();
  run.console_text.out("\n");
  write_tree_file(run.chain.root, base_name + ".end", run.chain);

  OutFile& par = *run.par;
  const std::string acceptance = acceptance_text(run.progress.sums, run.samples_done, run.params);
  run.console_text.out(acceptance);
  par.print("%s\n", acceptance.c_str());

  const int sig = interrupt_signal();
  if (sig != 0) {
    const std::string note = interruption_note(signal_name(sig), run.samples_done, run.params.samples);
    run.console_text.out(note);
    par.print("%s", note.c_str());
    if (run.params.checkpoint > 0) {
      run.console_text.out("stepco --resume " + run.args.param_name + " " + base_name + " goes on from the checkpoint " +
                           checkpoint_name(base_name) + "\n");
    }
  }

  par.close();
  // Standard output's stream also holds the console's text: a failed write of it ends the
  // run here.
  run.console.close();
  // A complete run's checkpoint has nothing left to give.
  if (run.checkpoints && sig == 0) finish_checkpoints(base_name, run.outputs);
  return sig != 0 ? 128 + sig : 0;
}

}  // namespace stepco
