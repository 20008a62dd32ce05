# Makes the editor's engine script from the packaged highlight.js: its core
# with the AppleScript grammar alone (evaluated in a fraction of the time the
# whole language set takes), span classes without a prefix, and a last
# expression that yields true.
#   cmake -DSOURCE=<highlight.js> -DOUTPUT=<file> -P HighlightResource.cmake
file(READ "${SOURCE}" text)
set(marker "\nhljs.registerLanguage('")
string(FIND "${text}" "${marker}" first)
string(FIND "${text}" "${marker}applescript'" start)
if(first EQUAL -1 OR start EQUAL -1)
  message(FATAL_ERROR "${SOURCE} has no AppleScript grammar in the expected layout")
endif()
string(SUBSTRING "${text}" 0 ${first} core)
math(EXPR grammarStart "${start} + 1")
string(SUBSTRING "${text}" ${grammarStart} -1 rest)
string(FIND "${rest}" "${marker}" next)
if(next EQUAL -1)
  set(grammar "${rest}")
else()
  string(SUBSTRING "${rest}" 0 ${next} grammar)
endif()
file(WRITE "${OUTPUT}" "${core}\n${grammar}\n"
  "window.hljs.configure({classPrefix: \"\", hideUpgradeWarningAcceptNoSupportOrSecurityUpdates: true});\n"
  "true;\n")
