' Creates Sortivo.Organise by its ProgID and calls one member; prints
' "created photo.jpg" (a script error stops it silently, with no line).
Set o = CreateObject("Sortivo.Organise")
WScript.Echo "created " & o.GetFilesNam(("C:\in\photo.jpg"))
