// sortivo rules list / add / remove / path: the rules file through the same
// three operations the plug-in uses.
#include <cstdint>
#include <vector>

#include "cli/commands.h"
#include "platform/disk.h"
#include "platform/path.h"
#include "rules/organisation.h"
#include "rules/rulesfile.h"

namespace sortivo::cli {

namespace {

// Runs one operation on the rules file; its failure names the file.
template <class F>
void onRulesFile(Context& ctx, F&& operation) {
    try {
        operation();
    } catch (const Error& e) {
        throw ErrorWithDetail{e, L"the rules file " + ctx.rules.path};
    }
}

bool rulesFileExists(Context& ctx) { return ctx.platform.fileBackend().exists(ctx.rules.path); }

std::vector<rules::Organisation> readAll(Context& ctx) {
    return readRulesFile(ctx).value_or(std::vector<rules::Organisation>{});
}

bool hasControl(const std::wstring& text) {
    for (wchar_t c : text)
        if (static_cast<uint32_t>(c) < 0x20) return true;
    return false;
}

// Why a value cannot be stored exactly in a field of this width, and what
// --force would store instead; empty when it can.
std::wstring whyNotExact(const wchar_t* what, const std::wstring& value, size_t width) {
    const std::wstring w = std::to_wstring(width);
    if (value.size() > width)
        return what + (L" is " + std::to_wstring(value.size()) + L" characters long and a rule holds " + w +
                       L" ('--force' stores its first " + w + L")");
    if (!rules::storableExactly(value, width))
        return what + std::wstring(L" has characters outside the ANSI code page");
    if (!value.empty() && value.back() == L' ')
        return what +
               std::wstring(L" ends in spaces, which the rules file does not keep ('--force' stores it without them)");
    return {};
}

// A rule's FOLDER as add stores it and remove looks for it: a full path, from
// the working folder (the plug-in runs in the messenger's, not this one),
// without trailing separators.
std::wstring ruleFolder(const std::wstring& given) { return std::wstring(path::trimmed(absolutePath(given))); }

}  // namespace

std::optional<std::vector<rules::Organisation>> readRulesFile(Context& ctx) {
    if (!rulesFileExists(ctx)) return std::nullopt;
    std::vector<rules::Organisation> all;
    onRulesFile(ctx, [&] {
        try {
            all.reserve(static_cast<size_t>(rules::recordCount(ctx.platform.files().fileLen(ctx.rules.path))));
            rules::readExistingOrgs(ctx.platform, ctx.rules.path,
                                    [&](std::wstring&& fileContains, std::wstring&& moveTo) {
                                        all.push_back({std::move(fileContains), std::move(moveTo)});
                                    });
        } catch (...) {
            // A read that failed part-way leaves the file open, which would
            // make every later read of it (the watch's) fail with 55.
            try {
                ctx.platform.files().closeAll();
            } catch (...) {
                // The read's own failure is the one to report.
            }
            throw;
        }
    });
    return all;
}

int rulesList(Context& ctx, bool json) {
    // Listing changes nothing: a missing file has no rules and is not created.
    if (!rulesFileExists(ctx)) return exitOk;
    int64_t length = 0;
    onRulesFile(ctx, [&] { length = ctx.platform.files().fileLen(ctx.rules.path); });
    const std::vector<rules::Organisation> all = readAll(ctx);
    if (length % static_cast<int64_t>(rules::kRecordLength) != 0)
        ctx.err.line(L"sortivo: the rules file is " + std::to_wstring(length) +
                     L" bytes long, not a whole number of 200-byte records; its rules are shown as the plug-in reads "
                     L"them");
    for (size_t i = 0; i < all.size(); ++i) {
        const rules::Organisation& o = all[i];
        const std::wstring n = std::to_wstring(i + 1);
        if (json) {
            ctx.out.line(L"{\"number\":" + n + L",\"text\":" + jsonString(o.FileContains) + L",\"folder\":" +
                         jsonString(o.MoveTo) + L"}");
            continue;
        }
        ctx.out.line(n + L"  \"" + shownText(o.FileContains) + L"\"  " + shownText(o.MoveTo));
        if (hasControl(o.FileContains) || hasControl(o.MoveTo))
            ctx.err.line(L"sortivo: rule " + n +
                         L" holds control characters (shown as \\0 or \\xNN), which the "
                         L"plug-in reads as they are");
    }
    return exitOk;
}

int rulesAdd(Context& ctx, const std::wstring& text, const std::wstring& given, bool force) {
    const std::wstring folder = ruleFolder(given);
    if (!force) {
        for (const std::wstring& why : {whyNotExact(L"TEXT", text, rules::kFileContainsWidth),
                                        whyNotExact(L"FOLDER", folder, rules::kMoveToWidth)})
            if (!why.empty())
                throw ErrorWithDetail{Error(errInvalidCall),
                                      why + L"; the plug-in would read back a different rule, so nothing was added"};
    }
    prepareRulesFolder(ctx);
    onRulesFile(ctx, [&] { rules::AppendOrg(ctx.platform, ctx.rules.path, text, folder); });
    // Stored all the same (it may be made later, or be on a drive not plugged
    // in), but a typo or a quoted '~' should not go unseen.
    switch (createDisk()->kind(folder)) {
    case Disk::Kind::Folder: break;
    case Disk::Kind::Missing:
        ctx.err.line(L"sortivo: note: there is no folder " + shownText(folder) +
                     L" (yet); a run stops at this rule with error 76 unless --make-folders makes it");
        break;
    case Disk::Kind::File:
    case Disk::Kind::Other:
        ctx.err.line(L"sortivo: note: " + shownText(folder) + L" is not a folder; a run stops at this rule");
        break;
    }
    return exitOk;
}

int rulesRemoveNumber(Context& ctx, const std::wstring& number) {
    int64_t n = 0;
    for (wchar_t c : number) {
        if (c < L'0' || c > L'9' || n > 1000000000) throw UsageError(L"N is a rule's number, not '" + number + L"'");
        n = n * 10 + (c - L'0');
    }
    if (number.empty() || n == 0) throw UsageError(L"N is a rule's number, from 1, not '" + number + L"'");
    const std::vector<rules::Organisation> all = readAll(ctx);
    if (n > static_cast<int64_t>(all.size()))
        throw ErrorWithDetail{Error(errSubscript),
                              L"there is no rule " + number + L"; the rules file holds " + std::to_wstring(all.size())};
    // The first record with these values is this one or an equal one before
    // it: either way the file is left the same.
    const rules::Organisation& o = all[static_cast<size_t>(n - 1)];
    onRulesFile(ctx, [&] { rules::RemoveOrg(ctx.platform, ctx.rules.path, o.FileContains, o.MoveTo); });
    return exitOk;
}

int rulesRemove(Context& ctx, const std::wstring& text, const std::wstring& given) {
    if (!rulesFileExists(ctx))
        throw ErrorWithDetail{Error(errFileNotFound), L"there is no rules file at " + ctx.rules.path};
    // FOLDER as add would store it, compared as the system compares paths
    // (on Windows without regard to case); or exactly as given, for a rule
    // that the Options window stored otherwise and 'rules list' shows so.
    const std::wstring resolved = ruleFolder(given);
    const std::vector<rules::Organisation> all = readAll(ctx);
    const rules::Organisation* found = nullptr;
    for (const rules::Organisation& o : all) {
        if (o.FileContains == text && (o.MoveTo == given || path::sameText(o.MoveTo, resolved))) {
            found = &o;
            break;
        }
    }
    if (!found)
        throw ErrorWithDetail{Error(errSubscript), L"no rule has the text \"" + shownText(text) +
                                                       L"\" and the folder " + shownText(resolved) +
                                                       L"; nothing was removed"};
    // The first record with these values is this one or an equal one before it.
    const std::wstring folder = found->MoveTo;
    onRulesFile(ctx, [&] { rules::RemoveOrg(ctx.platform, ctx.rules.path, text, folder); });
    return exitOk;
}

int rulesPath(Context& ctx) {
    ctx.out.line(ctx.rules.path);
    ctx.out.line(ctx.rules.why + (rulesFileExists(ctx) ? L"" : L" (the file does not exist yet)"));
    return exitOk;
}

}  // namespace sortivo::cli
