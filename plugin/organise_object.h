// The Organise object: the host's one way into the plug-in.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "Sortivo_h.h"
#include "platform/system.h"
#include "platform/win32/handles.h"

namespace sortivo::plugin {

// What keeps the DLL loaded, for DllCanUnloadNow: live objects (each call
// that yields or shows a window holds its object), server locks, and windows.
void addModuleRef();
void releaseModuleRef();
void lockServer(bool lock);  // an unlock with no lock to undo counts nothing
bool moduleInUse();

class OrganiseObject final : public _Organise, public ISupportErrorInfo {
public:
    static HRESULT create(REFIID iid, void** out);

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IDispatch, answered from the embedded type information
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* badArg) override;

    // _Organise
    STDMETHODIMP Initialize(LONG nVersion, BSTR sUserEmail, IDispatch* oMessenger, VARIANT_BOOL* result) override;
    STDMETHODIMP Uninitialize(VARIANT* result) override;
    STDMETHODIMP GetPublishInfo(BSTR* sPluginName, LONG* nCommandCount, LONG* nTagCount, VARIANT_BOOL* result) override;
    STDMETHODIMP GetPublishCommandInfo(LONG nCommandIdx, BSTR* sName, BSTR* sValue, BSTR* sHelp,
                                       VARIANT* result) override;
    STDMETHODIMP GetPublishTagInfo(LONG nTagIdx, BSTR* sName, BSTR* sValue, VARIANT* result) override;
    STDMETHODIMP ParseCommand(BSTR sCommand, BSTR sCommandArg, IDispatch* oConversationWnd, BSTR* sResult,
                              VARIANT_BOOL* result) override;
    STDMETHODIMP ParseTag(BSTR sTag, IDispatch* oConversationWnd, BSTR* sResult, VARIANT_BOOL* result) override;
    STDMETHODIMP ReceiveNotify(BSTR sNotifyCode, BSTR sText, BSTR sContactName, IDispatch* oConversationWnd,
                               BSTR* sTextToSend, VARIANT_BOOL* result) override;
    STDMETHODIMP RecievedFilesFolder(BSTR* result) override;
    STDMETHODIMP GetFilesNam(BSTR* Toshorten, BSTR* result) override;

    // ISupportErrorInfo
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override;

private:
    explicit OrganiseObject(win32::ComPtr<ITypeInfo> typeInfo);
    ~OrganiseObject();

    LONG refs_ = 0;
    win32::ComPtr<ITypeInfo> typeInfo_;
    // The object's state: the two platform objects, made on first use, and
    // the received-files folder path that Initialize sets.
    std::unique_ptr<ShellObject> shell_;
    std::unique_ptr<Disk> fso_;
    std::wstring receivedFolder_;
    // No lookup has found the folder yet, and Initialize's failed (the
    // plug-in folder was busy at the host's start, say): the next
    // "/srtvfiles" looks again rather than sorting no folder.
    bool lookedUp_ = false;
    bool lookupOwed_ = false;
};

}  // namespace sortivo::plugin
