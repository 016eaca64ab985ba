' A late-bound script client of Sortivo.Organise. Prints one line per check
' and "VBSCRIPT DONE" at its very end (a script error stops it silently).
Option Explicit
Dim o, name, count, tags, folder, expected, sName, sValue, sHelp, r
expected = WScript.Arguments(0)
Set o = CreateObject("Sortivo.Organise")

Sub Check(label, ok)
  If ok Then
    WScript.Echo "ok " & label
  Else
    WScript.Echo "FAIL " & label
  End If
End Sub

r = o.Initialize(1, "someone@example.invalid", Nothing)
Check "Initialize returns True", (r = True)
folder = o.RecievedFilesFolder
Check "RecievedFilesFolder is " & expected & " (got " & folder & ")", (folder = expected)

' A by-value argument is the only way a script can pass an [in, out] string;
' nothing is written back to it then.
name = "script" : count = 7 : tags = 9
r = o.GetPublishInfo((name), (count), (tags))
Check "GetPublishInfo returns True", (r = True)
Check "by-value arguments are not written back", (name = "script" And count = 7)

r = o.GetPublishCommandInfo(1, (sName), (sValue), (sHelp))
Check "GetPublishCommandInfo returns Empty", IsEmpty(r)
Check "ParseCommand of an unknown word is False", (o.ParseCommand("/nothing", "", Nothing, ("x")) = False)
Check "GetFilesNam", (o.GetFilesNam(("C:\in\photo.jpg")) = "photo.jpg")
Check "Uninitialize returns Empty", IsEmpty(o.Uninitialize())

On Error Resume Next
Dim p
Set p = CreateObject("Sortivo.Organise")
r = p.ReceiveNotify("a", "b", "c", Nothing, ("d"))
Check "ReceiveNotify is False", (Err.Number = 0 And r = False)
Err.Clear
name = "byref"
r = p.GetPublishInfo(name, count, tags)
Check "a ByRef Variant for an [in, out] String is a type mismatch (" & Err.Number & ")", (Err.Number = 13)
On Error GoTo 0
WScript.Echo "VBSCRIPT DONE"
