// The registered type library as a host's tools and late binding read it.
#include <gtest/gtest.h>

#include "support.h"

using namespace wtest;

namespace {

// The flags exactly as the library must state them. A method's result is an out parameter that is
// also marked as the return value.
constexpr USHORT kIn = PARAMFLAG_FIN;
constexpr USHORT kInOut = PARAMFLAG_FIN | PARAMFLAG_FOUT;
constexpr USHORT kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

// One expected parameter. pointee counts only when vt is VT_PTR; otherwise it is VT_EMPTY and is
// not compared.
struct Param {
    const wchar_t* name;  // null for the result
    VARTYPE vt;           // VT_PTR: see pointee
    VARTYPE pointee;
    USHORT flags;
};

struct Member {
    const wchar_t* name;
    std::vector<Param> params;
};

// Results are pointers because the methods themselves return an HRESULT; the value comes back
// through the last parameter.
const Param kBool{nullptr, VT_PTR, VT_BOOL, kRetval};
const Param kVariant{nullptr, VT_PTR, VT_VARIANT, kRetval};
const Param kString{nullptr, VT_PTR, VT_BSTR, kRetval};
Param in(const wchar_t* name, VARTYPE vt) { return {name, vt, VT_EMPTY, kIn}; }
Param inOut(const wchar_t* name, VARTYPE vt) { return {name, VT_PTR, vt, kInOut}; }

// The ten members in vtable order, with their parameters as the host relies on them.
const std::vector<Member> kMembers = {
    {L"Initialize", {in(L"nVersion", VT_I4), in(L"sUserEmail", VT_BSTR), in(L"oMessenger", VT_DISPATCH), kBool}},
    {L"Uninitialize", {kVariant}},
    {L"GetPublishInfo",
     {inOut(L"sPluginName", VT_BSTR), inOut(L"nCommandCount", VT_I4), inOut(L"nTagCount", VT_I4), kBool}},
    {L"GetPublishCommandInfo",
     {in(L"nCommandIdx", VT_I4), inOut(L"sName", VT_BSTR), inOut(L"sValue", VT_BSTR), inOut(L"sHelp", VT_BSTR),
      kVariant}},
    {L"GetPublishTagInfo", {in(L"nTagIdx", VT_I4), inOut(L"sName", VT_BSTR), inOut(L"sValue", VT_BSTR), kVariant}},
    {L"ParseCommand",
     {in(L"sCommand", VT_BSTR), in(L"sCommandArg", VT_BSTR), in(L"oConversationWnd", VT_DISPATCH),
      inOut(L"sResult", VT_BSTR), kBool}},
    {L"ParseTag", {in(L"sTag", VT_BSTR), in(L"oConversationWnd", VT_DISPATCH), inOut(L"sResult", VT_BSTR), kBool}},
    {L"ReceiveNotify",
     {in(L"sNotifyCode", VT_BSTR), in(L"sText", VT_BSTR), in(L"sContactName", VT_BSTR),
      in(L"oConversationWnd", VT_DISPATCH), inOut(L"sTextToSend", VT_BSTR), kBool}},
    {L"RecievedFilesFolder", {kString}},
    {L"GetFilesNam", {inOut(L"Toshorten", VT_BSTR), kString}},
};

// Loads version 1.0 for US English (0x0409) by way of the registry, so a library that is built but
// not registered fails here. The assertion in SetUp keeps the test bodies from running with a null
// library_.
class TypeLibrary : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, ::LoadRegTypeLib(LIBID_Sortivo, 1, 0, 0x0409, &library_)); }
    // Uses EXPECT because ASSERT works only in functions returning void. The result may thus be
    // null, and callers assert it where they go on to use it.
    ComPtr<ITypeInfo> info(REFGUID guid) {
        ComPtr<ITypeInfo> i;
        EXPECT_EQ(S_OK, library_->GetTypeInfoOfGuid(guid, &i));
        return i;
    }
    ComPtr<ITypeLib> library_;
};

// Holds a type's attributes and gives them back to the ITypeInfo they came from, as COM requires.
// The pointer to that ITypeInfo is not counted, so the caller's ComPtr must outlive this. Don't
// copy one: both copies would release the same attributes. attr stays null when the call fails.
struct TypeAttr {
    TypeAttr(ITypeInfo* info) : info_(info) { EXPECT_EQ(S_OK, info->GetTypeAttr(&attr)); }
    ~TypeAttr() {
        if (attr) info_->ReleaseTypeAttr(attr);
    }
    ITypeInfo* info_;
    TYPEATTR* attr = nullptr;
};

// The same arrangement for a function's description, with the same limits on lifetime and copying.
struct FuncDesc {
    FuncDesc(ITypeInfo* info, UINT index) : info_(info) { EXPECT_EQ(S_OK, info->GetFuncDesc(index, &desc)); }
    ~FuncDesc() {
        if (desc) info_->ReleaseFuncDesc(desc);
    }
    ITypeInfo* info_;
    FUNCDESC* desc = nullptr;
};

}  // namespace

TEST_F(TypeLibrary, LibraryIsSortivoOneZeroInUsEnglishWithTwoTypes) {
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(S_OK, library_->GetLibAttr(&attr));
    // These checks are EXPECTs so that a mismatch still reaches ReleaseTLibAttr below.
    EXPECT_EQ(0x0409u, attr->lcid);
    EXPECT_EQ(1, attr->wMajorVerNum);
    EXPECT_EQ(0, attr->wMinorVerNum);
    EXPECT_TRUE(IsEqualGUID(LIBID_Sortivo, attr->guid));
    library_->ReleaseTLibAttr(attr);

    Bstr name;
    // Index -1 stands for the library itself rather than one of its types.
    ASSERT_EQ(S_OK, library_->GetDocumentation(-1, name.out(), nullptr, nullptr, nullptr));
    EXPECT_EQ(L"Sortivo", name.str());
    // The coclass and _Organise. A dual interface counts once, though it can be read in two views.
    EXPECT_EQ(2u, library_->GetTypeInfoCount());
}

TEST_F(TypeLibrary, OrganiseIsCreatableWithDefaultInterfaceAndNoEvents) {
    ComPtr<ITypeInfo> coclass = info(CLSID_Organise);
    ASSERT_TRUE(coclass);
    TypeAttr attr(coclass.Get());
    ASSERT_TRUE(attr.attr);
    EXPECT_EQ(TKIND_COCLASS, attr.attr->typekind);
    EXPECT_TRUE(attr.attr->wTypeFlags & TYPEFLAG_FCANCREATE);
    // Asserted, since index 0 is used from here on.
    ASSERT_EQ(1, attr.attr->cImplTypes);
    INT flags = 0;
    ASSERT_EQ(S_OK, coclass->GetImplTypeFlags(0, &flags));
    EXPECT_EQ(IMPLTYPEFLAG_FDEFAULT, flags);  // and so not a source (event) interface
    HREFTYPE ref = 0;
    ASSERT_EQ(S_OK, coclass->GetRefTypeOfImplType(0, &ref));
    ComPtr<ITypeInfo> iface;
    ASSERT_EQ(S_OK, coclass->GetRefTypeInfo(ref, &iface));
    TypeAttr ifaceAttr(iface.Get());
    EXPECT_TRUE(IsEqualGUID(IID__Organise, ifaceAttr.attr->guid));

    Bstr name;
    ASSERT_EQ(S_OK, coclass->GetDocumentation(MEMBERID_NIL, name.out(), nullptr, nullptr, nullptr));
    EXPECT_EQ(L"Organise", name.str());
}

// A dual interface has two descriptions: the dispatch view, which a lookup by GUID returns, and
// the vtable view reached from it. Flags are compared under a mask, so further flags would not
// fail the test, but a lacking one does.
TEST_F(TypeLibrary, OrganiseInterfaceIsHiddenDualNonextensibleAutomation) {
    ComPtr<ITypeInfo> dispatchView = info(IID__Organise);
    ASSERT_TRUE(dispatchView);
    TypeAttr attr(dispatchView.Get());
    EXPECT_EQ(TKIND_DISPATCH, attr.attr->typekind);
    const WORD both = TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE;
    EXPECT_EQ(both, attr.attr->wTypeFlags & both) << std::hex << attr.attr->wTypeFlags;

    Bstr name;
    ASSERT_EQ(S_OK, dispatchView->GetDocumentation(MEMBERID_NIL, name.out(), nullptr, nullptr, nullptr));
    EXPECT_EQ(L"_Organise", name.str());

    // The vtable view derives from IDispatch.
    HREFTYPE ref = 0;
    // Index -1 asks a dual interface for its other half, here the vtable view.
    ASSERT_EQ(S_OK, dispatchView->GetRefTypeOfImplType(-1, &ref));
    ComPtr<ITypeInfo> vtableView;
    ASSERT_EQ(S_OK, dispatchView->GetRefTypeInfo(ref, &vtableView));
    TypeAttr vattr(vtableView.Get());
    EXPECT_EQ(TKIND_INTERFACE, vattr.attr->typekind);
    // Automation-compatible: the vtable half is what the standard marshaler uses.
    const WORD vtableFlags = both | TYPEFLAG_FOLEAUTOMATION;
    EXPECT_EQ(vtableFlags, vattr.attr->wTypeFlags & vtableFlags) << std::hex << vattr.attr->wTypeFlags;
    // Counts only the interface's own functions, not those inherited from IDispatch.
    EXPECT_EQ(kMembers.size(), vattr.attr->cFuncs);
    // Seven inherited slots come first, three of IUnknown and four of IDispatch. With ten members
    // that makes 17 pointers: 68 bytes in a 32-bit build.
    EXPECT_EQ((7 + kMembers.size()) * sizeof(void*), vattr.attr->cbSizeVft);
    ASSERT_EQ(1, vattr.attr->cImplTypes);
    ASSERT_EQ(S_OK, vtableView->GetRefTypeOfImplType(0, &ref));
    ComPtr<ITypeInfo> base;
    ASSERT_EQ(S_OK, vtableView->GetRefTypeInfo(ref, &base));
    TypeAttr battr(base.Get());
    EXPECT_TRUE(IsEqualGUID(IID_IDispatch, battr.attr->guid));
}

// Reads the vtable view, where each function returns an HRESULT and its result is listed as the
// last parameter. The dispatch view would show that result as the return type, and the parameter
// counts would not match kMembers.
TEST_F(TypeLibrary, MembersInOrderWithIdsOffsetsNamesAndParameters) {
    ComPtr<ITypeInfo> dispatchView = info(IID__Organise);
    HREFTYPE ref = 0;
    ASSERT_EQ(S_OK, dispatchView->GetRefTypeOfImplType(-1, &ref));
    ComPtr<ITypeInfo> vtableView;
    ASSERT_EQ(S_OK, dispatchView->GetRefTypeInfo(ref, &vtableView));

    for (size_t i = 0; i < kMembers.size(); ++i) {
        const Member& m = kMembers[i];
        SCOPED_TRACE(narrow(m.name));
        FuncDesc f(vtableView.Get(), static_cast<UINT>(i));
        ASSERT_TRUE(f.desc);
        // Ids run on from 0x60030000 in vtable order, so the last member, at index 9, has
        // 0x60030009. Moving a member in the interface would change the ids that callers bind to.
        EXPECT_EQ(static_cast<MEMBERID>(0x60030000 + i), f.desc->memid);
        EXPECT_EQ(INVOKE_FUNC, f.desc->invkind);
        EXPECT_EQ(CC_STDCALL, f.desc->callconv);
        // The first member follows the seven inherited slots: offset 28 in a 32-bit build, and 64
        // for the last one.
        EXPECT_EQ(static_cast<SHORT>((7 + i) * sizeof(void*)), f.desc->oVft);
        EXPECT_EQ(VT_HRESULT, f.desc->elemdescFunc.tdesc.vt);
        EXPECT_EQ(0, f.desc->cParamsOpt);
        ASSERT_EQ(static_cast<SHORT>(m.params.size()), f.desc->cParams);

        // Room to spare: the longest list, ReceiveNotify with its six parameters, needs seven
        // names at most.
        BSTR names[16] = {};
        UINT count = 0;
        ASSERT_EQ(S_OK, vtableView->GetNames(f.desc->memid, names, 16, &count));
        // GetNames leaves the strings to the caller. They are taken over before the next
        // assertion, so leaving the test early frees them too.
        std::vector<Bstr> owned;
        for (UINT n = 0; n < count; ++n) owned.push_back(Bstr::attach(names[n]));
        ASSERT_GE(count, 1u);
        EXPECT_EQ(m.name, owned[0].str());

        for (size_t p = 0; p < m.params.size(); ++p) {
            const Param& want = m.params[p];
            SCOPED_TRACE("parameter " + std::to_string(p));
            const ELEMDESC& e = f.desc->lprgelemdescParam[p];
            EXPECT_EQ(want.vt, e.tdesc.vt);
            // lptdesc means something only for a pointer type, and the EXPECT above does not stop
            // the test on a mismatch, so the type found is checked as well.
            if (want.vt == VT_PTR && e.tdesc.vt == VT_PTR) {
                EXPECT_EQ(want.pointee, e.tdesc.lptdesc->vt);
            }
            // The mask includes the optional and default-value flags, which no expected parameter
            // has, so a parameter that turned optional fails here.
            EXPECT_EQ(want.flags, e.paramdesc.wParamFlags & (PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FRETVAL |
                                                             PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT));
            if (want.name) {
                // Names start with the member's own, so parameter p is at p + 1. Results have no
                // expected name and are passed over.
                ASSERT_LT(p + 1, owned.size());
                EXPECT_EQ(want.name, owned[p + 1].str());
            }
        }
    }
}

// Asks a live object instead of the library, so callers that look ids up at run time and those
// that read them from the library agree.
TEST_F(TypeLibrary, LateBoundNamesGiveTheSameIds) {
    ComPtr<IDispatch> object = createByProgId();
    for (size_t i = 0; i < kMembers.size(); ++i) {
        // GetIDsOfNames takes pointers to non-const text although the names are only read.
        auto* name = const_cast<LPOLESTR>(kMembers[i].name);
        DISPID id = 0;
        ASSERT_EQ(S_OK, object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id));
        EXPECT_EQ(static_cast<DISPID>(0x60030000 + i), id) << narrow(kMembers[i].name);
    }
    auto* unknown = const_cast<LPOLESTR>(L"NoSuchMember");
    DISPID id = 0;
    EXPECT_EQ(DISP_E_UNKNOWNNAME, object->GetIDsOfNames(IID_NULL, &unknown, 1, LOCALE_USER_DEFAULT, &id));
}

TEST_F(TypeLibrary, LibraryTypesAndMembersCarryHelpStrings) {
    // Generic because ITypeLib and ITypeInfo each declare a GetDocumentation of their own, with no
    // common base that has it.
    auto helpOf = [](auto* holder, MEMBERID id) {
        Bstr help;
        EXPECT_EQ(S_OK, holder->GetDocumentation(id, nullptr, help.out(), nullptr, nullptr));
        return help.str();
    };
    EXPECT_FALSE(helpOf(library_.Get(), -1).empty()) << "the library";
    ComPtr<ITypeInfo> coclass = info(CLSID_Organise);
    EXPECT_FALSE(helpOf(coclass.Get(), MEMBERID_NIL).empty()) << "Organise";
    ComPtr<ITypeInfo> dispatchView = info(IID__Organise);
    EXPECT_FALSE(helpOf(dispatchView.Get(), MEMBERID_NIL).empty()) << "_Organise";
    for (size_t i = 0; i < kMembers.size(); ++i)
        EXPECT_FALSE(helpOf(dispatchView.Get(), static_cast<MEMBERID>(0x60030000 + i)).empty())
            << narrow(kMembers[i].name);
}
