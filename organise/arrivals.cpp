#include "organise/arrivals.h"

#include <algorithm>

#include "platform/system.h"

namespace sortivo::organise {

bool isTemporaryName(std::wstring_view name) {
    const std::wstring lower = lowerCase(name);
    for (const wchar_t* ending : kTemporaryEndings) {
        const std::wstring_view e(ending);
        if (lower.size() > e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0) return true;
    }
    for (const wchar_t* beginning : kTemporaryBeginnings)
        if (lower.rfind(beginning, 0) == 0) return true;
    return false;
}

Arrivals::Arrivals(Millis settle, Millis retryBusy) : settle_(settle), retryBusy_(retryBusy) {}

void Arrivals::changed(FolderChange::Kind kind, const std::wstring& name, Millis now) {
    using Kind = FolderChange::Kind;
    if (name.empty() || kind == Kind::Overflow || kind == Kind::FolderGone) return;
    if (kind == Kind::Removed) {
        failed_.erase(name);
        entries_.erase(name);
        return;
    }
    if (isTemporaryName(name)) return;
    // Every sign of life starts the quiet time again; a file found busy
    // before keeps that it was said.
    Entry& e = entries_[name];
    e.dueAt = now + settle_;
    e.timed = true;
}

void Arrivals::listed(const std::wstring& name, Millis now) {
    if (isTemporaryName(name)) return;
    // A name listed may be one being made this very moment: the system puts
    // it in the folder a moment before it counts its creator as a writer.
    Entry& e = entries_[name];
    e.dueAt = now + settle_;
    e.timed = true;
}

void Arrivals::later(const std::wstring& name, Millis at) {
    Entry& e = entries_[name];
    e.dueAt = at;
    e.timed = true;
}

std::vector<std::wstring> Arrivals::due(Millis now) {
    std::vector<std::wstring> names;
    for (auto& [name, e] : entries_) {
        if (!e.timed || e.dueAt > now) continue;
        e.timed = false;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

Millis Arrivals::untilNext(Millis now) const {
    Millis next = -1;
    for (const auto& [name, e] : entries_) {
        if (!e.timed) continue;
        const Millis wait = std::max<Millis>(0, e.dueAt - now);
        if (next < 0 || wait < next) next = wait;
    }
    return next;
}

Arrivals::Verdict Arrivals::checked(const std::wstring& name, Writers writers, const FileStamp& stamp, Millis now) {
    const auto it = entries_.find(name);
    if (it == entries_.end()) return Verdict::Wait;  // gone meanwhile
    Entry& e = it->second;
    switch (writers) {
    case Writers::None: break;
    case Writers::Some: {
        e.stamped = false;
        e.timed = retryBusy_ >= 0;
        e.dueAt = now + retryBusy_;
        const bool first = !e.busySaid;
        e.busySaid = true;
        return first ? Verdict::WaitFirst : Verdict::Wait;
    }
    case Writers::Unknown:
        if (!e.stamped || e.stamp != stamp) {
            e.stamped = true;
            e.stamp = stamp;
            e.timed = true;
            e.dueAt = now + settle_;
            return Verdict::Wait;
        }
        break;
    }
    entries_.erase(it);
    return Verdict::Take;
}

bool Arrivals::failed(const std::wstring& name, int error, const FileStamp& stamp) {
    const auto [it, fresh] = failed_.emplace(name, Failure{error, stamp});
    if (fresh) return true;
    if (it->second.error == error && it->second.stamp == stamp) return false;
    it->second = Failure{error, stamp};
    return true;
}

}  // namespace sortivo::organise
