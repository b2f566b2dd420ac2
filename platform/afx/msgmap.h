// Message maps: static tables that bind window messages to handler members.
#pragma once

#include "platform/win32/types.h"

// Builds a static table of message entries for a class and links it to the table of its base
// class. DECLARE_MESSAGE_MAP goes into the class, and BEGIN_MESSAGE_MAP, the ON_ lines and
// END_MESSAGE_MAP go into one source file. CWnd::OnWndMsg searches a table from the top, then
// follows pfnGetBaseMap to the base, and calls the first entry that matches. An entry therefore
// hides later ones and those of base classes for the same message.
class CCmdTarget;

// Each entry's macro binds its handler through a small function that unpacks
// the message's parameters into the handler's own signature, so the table
// holds no casts between member function types.
using AFX_PMSG = LRESULT (*)(CCmdTarget* pTarget, UINT message, WPARAM wParam, LPARAM lParam);

// The code and id fields are compared only for WM_COMMAND; entries for other messages leave them
// 0. The id range includes both ends, and the macros here set both to the same id.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage; // WM_* message
    UINT nCode;    // notification code, for WM_COMMAND
    UINT nID;      // first control id
    UINT nLastID;  // last control id
    AFX_PMSG pfn;  // the handler
};

struct AFX_MSGMAP {
    // A function instead of a pointer to the table, so a map doesn't depend on the initialisation
    // order of other source files. The search in OnWndMsg takes a null here as the end of the
    // chain.
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    // No length is stored: the table ends at the entry whose pfn is null.
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define afx_msg

// GetThisMessageMap is static so that a derived class's map can refer to it without an object,
// while the virtual GetMessageMap finds the map of the object's real class. Members declared after
// this macro are protected unless a new access label follows.
#define DECLARE_MESSAGE_MAP()                                                                      \
protected:                                                                                         \
    static const AFX_MSGMAP* GetThisMessageMap();                                                  \
    const AFX_MSGMAP* GetMessageMap() const override;

// Leaves a function body and an array initialiser open, which END_MESSAGE_MAP closes, so the two
// must be used as a pair with only entries between them. The entry macros bring their own trailing
// comma. They rely on the alias ThisClass, and END_MESSAGE_MAP relies on TheBaseClass.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    const AFX_MSGMAP* theClass::GetMessageMap() const {                                            \
        return GetThisMessageMap();                                                                \
    }                                                                                              \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                              \
        using ThisClass [[maybe_unused]] = theClass;                                               \
        using TheBaseClass [[maybe_unused]] = baseClass;                                           \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

// The closing entry's null pfn stops the search in OnWndMsg, which would otherwise run past the
// array.
#define END_MESSAGE_MAP()                                                                          \
    { 0, 0, 0, 0, nullptr }                                                                        \
    }                                                                                              \
    ;                                                                                              \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]};  \
    return &messageMap;                                                                            \
    }

// The handler bodies below run inside ThisClass's GetThisMessageMap, so they
// may call its protected members.
#define AFX_MSG_THUNK(body)                                                                        \
    [](CCmdTarget* pTarget, [[maybe_unused]] UINT message, [[maybe_unused]] WPARAM wParam,         \
       [[maybe_unused]] LPARAM lParam) -> LRESULT {                                                \
        [[maybe_unused]] ThisClass* pThis = static_cast<ThisClass*>(pTarget);                      \
        body                                                                                       \
    }

// clang-format off
// Commands: menu items, accelerators and buttons (BN_CLICKED is 0 too).
#define ON_COMMAND(id, memberFxn)                                                                  \
    {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(id),                                  \
     AFX_MSG_THUNK((pThis->*(memberFxn))(); return 0;)},

// Other notifications of the same button carry a different code in the high word of wParam and
// don't match this entry.
#define ON_BN_CLICKED(id, memberFxn)                                                               \
    {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), static_cast<UINT>(id),                         \
     AFX_MSG_THUNK((pThis->*(memberFxn))(); return 0;)},

// LRESULT handler(WPARAM, LPARAM)
#define ON_MESSAGE(message, memberFxn)                                                             \
    {static_cast<UINT>(message), 0, 0, 0,                                                          \
     AFX_MSG_THUNK(return (pThis->*(memberFxn))(wParam, lParam);)},

// The ON_WM_ macros call a member of a fixed name, looked up in ThisClass: a class that declares
// its own OnPaint gets that one, otherwise the inherited one runs.
#define ON_WM_PAINT()                                                                              \
    {WM_PAINT, 0, 0, 0, AFX_MSG_THUNK(pThis->OnPaint(); return 0;)},

// The handle returned by the handler travels back as the message's result.
#define ON_WM_QUERYDRAGICON()                                                                      \
    {WM_QUERYDRAGICON, 0, 0, 0,                                                                    \
     AFX_MSG_THUNK(return reinterpret_cast<LRESULT>(pThis->OnQueryDragIcon());)},

// The CDC lives on the stack of this thunk, so a handler must not keep its address.
#define ON_WM_ERASEBKGND()                                                                         \
    {WM_ERASEBKGND, 0, 0, 0,                                                                       \
     AFX_MSG_THUNK(CDC dc(reinterpret_cast<HDC>(wParam));                                          \
                   return pThis->OnEraseBkgnd(&dc);)},

// Every WM_CTLCOLORxxx request, with the requesting control's type
// (CTLCOLOR_BTN, CTLCOLOR_STATIC, ...).
#define ON_WM_CTLCOLOR()                                                                           \
    {WM_CTLCOLOR, 0, 0, 0,                                                                         \
     AFX_MSG_THUNK(CDC dc(reinterpret_cast<HDC>(wParam));                                          \
                   return reinterpret_cast<LRESULT>(pThis->OnCtlColor(                             \
                       &dc, CWnd::FromHandle(reinterpret_cast<HWND>(lParam)),                      \
                       message - WM_CTLCOLORMSGBOX));)},

// The result is 0 whatever OnClose does, and the default action runs only if the handler asks for
// it, as CWnd::OnClose does through Default.
#define ON_WM_CLOSE()                                                                              \
    {WM_CLOSE, 0, 0, 0, AFX_MSG_THUNK(pThis->OnClose(); return 0;)},

// CWnd's own map has this entry. A class that maps the message again must call CWnd::OnNcDestroy,
// or its object stays attached to a dead handle.
#define ON_WM_NCDESTROY()                                                                          \
    {WM_NCDESTROY, 0, 0, 0, AFX_MSG_THUNK(pThis->OnNcDestroy(); return 0;)},
// clang-format on
