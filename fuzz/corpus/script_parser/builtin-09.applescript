-- Looks the scanned barcode up on www.barcodelookup.com, a barcode look-up web site, in Safari.

-- The value as a JavaScript string literal: backslashes and single quotes escaped.
on js_quoted(theText)
	set savedDelimiters to AppleScript's text item delimiters
	set AppleScript's text item delimiters to "\\"
	set theItems to text items of theText
	set AppleScript's text item delimiters to "\\\\"
	set theText to theItems as text
	set AppleScript's text item delimiters to "'"
	set theItems to text items of theText
	set AppleScript's text item delimiters to "\\'"
	set theText to theItems as text
	set AppleScript's text item delimiters to savedDelimiters
	return "'" & theText & "'"
end js_quoted

on scan_received(theScan, theDevice)
	set theValue to my js_quoted(scan_data of theScan)
	tell application "Safari"
		activate
		open location "https://www.barcodelookup.com"
		repeat until (do JavaScript "document.readyState" in current tab of first window) is "complete"
			delay 0.5
		end repeat
		delay 0.8
		do JavaScript "var input = document.querySelector('body > section.banner.stripes-background > div > div > div > form > input.search-input'); input.value = " & theValue & "; input.form.submit();" in current tab of first window
	end tell
end scan_received
