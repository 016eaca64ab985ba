// sortivo run, preview and undo: the command-line side of the organise engine.
// These bodies are still to come with the engine's plan, journal and undo in
// organise/; until then each one fails plainly instead of doing half a job.
#include "cli/commands.h"

namespace sortivo::cli {

namespace {
int notBuiltYet(Context& ctx, const wchar_t* command) {
    ctx.err.line(L"sortivo: '" + std::wstring(command) + L"' is not built yet");
    return exitError;
}
}  // namespace

int runCommand(Context& ctx, const RunOptions& options) {
    receivedFolder(ctx, options.folder);
    return notBuiltYet(ctx, L"run");
}

int previewCommand(Context& ctx, const RunOptions& options) {
    receivedFolder(ctx, options.folder);
    return notBuiltYet(ctx, L"preview");
}

int undoCommand(Context& ctx, const UndoOptions&) { return notBuiltYet(ctx, L"undo"); }

}  // namespace sortivo::cli
