/*
 * Makes one call by member name and gives the same Result for both ways, so that a test states its
 * expectations once. callMember either hands the arguments to invoke and copies its fields, or
 * goes to viaVtable, which picks the typed method and rebuilds what a late-bound caller would get:
 * a VARIANT result or, on failure, the text of the thread's error object.
 */
#include "members.h"

#include <stdexcept>

namespace wtest {

namespace {

Result viaVtable(IDispatch* object, const std::wstring& m, std::vector<Arg>& a) {
    ComPtr<_Organise> o;
    if (FAILED(object->QueryInterface(IID_PPV_ARGS(&o)))) throw std::runtime_error("no _Organise");
    // These read the VARIANT's union without looking at its type, so the caller must pass the
    // right type at each index; at throws when an argument is missing.
    auto L = [&](size_t i) { return V_I4(&a.at(i).v); };
    auto S = [&](size_t i) { return V_BSTR(&a.at(i).v); };
    auto D = [&](size_t i) { return V_DISPATCH(&a.at(i).v); };
    auto RS = [&](size_t i) { return V_BSTRREF(&a.at(i).v); };
    auto RL = [&](size_t i) { return V_I4REF(&a.at(i).v); };

    Result r;
    VARIANT_BOOL b = 0x1234;  // neither True nor False: shows whether it was written
    BSTR text = nullptr;
    VARIANT* v = r.value.get();
    enum { Bool, Text, Var } kind = Bool;
    if (m == L"Initialize")
        r.hr = o->Initialize(L(0), S(1), D(2), &b);
    else if (m == L"Uninitialize") {
        kind = Var;
        r.hr = o->Uninitialize(v);
    } else if (m == L"GetPublishInfo")
        r.hr = o->GetPublishInfo(RS(0), RL(1), RL(2), &b);
    else if (m == L"GetPublishCommandInfo") {
        kind = Var;
        r.hr = o->GetPublishCommandInfo(L(0), RS(1), RS(2), RS(3), v);
    } else if (m == L"GetPublishTagInfo") {
        kind = Var;
        r.hr = o->GetPublishTagInfo(L(0), RS(1), RS(2), v);
    } else if (m == L"ParseCommand")
        r.hr = o->ParseCommand(S(0), S(1), D(2), RS(3), &b);
    else if (m == L"ParseTag")
        r.hr = o->ParseTag(S(0), D(1), RS(2), &b);
    else if (m == L"ReceiveNotify")
        r.hr = o->ReceiveNotify(S(0), S(1), S(2), D(3), RS(4), &b);
    else if (m == L"RecievedFilesFolder") {
        kind = Text;
        r.hr = o->RecievedFilesFolder(&text);
    } else if (m == L"GetFilesNam") {
        kind = Text;
        r.hr = o->GetFilesNam(RS(0), &text);
    } else
        throw std::runtime_error("unknown member");

    if (FAILED(r.hr)) {
        r.code = r.hr;
        ComPtr<IErrorInfo> info;
        // GetErrorInfo takes the error object off the thread, so it has to come before any other
        // COM call that could replace it.
        if (::GetErrorInfo(0, &info) == S_OK) {
            Bstr d, s;
            info->GetDescription(d.out());
            info->GetSource(s.out());
            r.description = d.str();
            r.source = s.str();
        }
        Bstr::attach(text);
        return r;
    }
    if (kind == Bool) {
        V_VT(v) = VT_BOOL;
        // A method that returned S_OK without writing b leaves 0x1234 here, which is neither
        // VARIANT_TRUE nor VARIANT_FALSE.
        V_BOOL(v) = b;
    } else if (kind == Text) {
        V_VT(v) = VT_BSTR;
        // The VARIANT takes the string over without a copy, so text must not be freed here too.
        V_BSTR(v) = text;
    }
    return r;
}

}  // namespace

Result callMember(Path path, IDispatch* object, const std::wstring& member, std::vector<Arg> args) {
    Result r;
    if (path == Path::Dispatch) {
        Call c = invoke(object, member.c_str(), std::move(args));
        r.hr = c.hr;
        r.code = c.code;
        r.description = c.description;
        r.source = c.source;
        r.value = std::move(c.result);
        return r;
    }
    return viaVtable(object, member, args);
}

}  // namespace wtest
