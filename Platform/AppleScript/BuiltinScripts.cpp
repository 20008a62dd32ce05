/*
 * Stores the source text of the built-in scripts and hands them out as one constant table. The
 * scripts share a calling convention: the handler scan_received gets a scan record and a device
 * record and reads their fields by label. A label renamed on the caller's side therefore has to be
 * renamed in these texts as well. Nothing is parsed here, so a mistake in a script shows up when
 * its text is compiled or run. The raw literals pass quotes and backslashes through unchanged, and
 * the script text must not contain the closing delimiter.
 */
#include "Platform/AppleScript/BuiltinScripts.hpp"

namespace platform {

namespace {

// Shows the scan data after its label, for example "Barcode: 4006", and falls back to any_value
// when scan_data is empty. The dialog gives up after 3 seconds, so a scan that nobody confirms
// does not hold up the script for good. The leading comment belongs to the script text and
// documents the record fields that the other scripts use too.
constexpr std::string_view scanAlert = R"AS((*
Brindle calls the handler scan_received for every scan that a connected device delivers.

theScan is a record of strings (a value that is not there is the empty string):
	scan_data  - the scanned data: barcode, tag ID, EPC or measurement
	scan_label - what the data is: "Measure", "Barcode", "EPC", "CSN" or "PAC"
	scan_type  - the type of the tag
	timestamp  - when the scan was made, as "yyyy-MM-dd HH:mm:ss"
	tid_data   - the tag's TID
	user_data  - the tag's user data
	any_value  - the first of scan data, TID, user data and NDEF text that is not empty
	ndef_url   - the first URL of the tag's NDEF message
	ndef_text  - the first text of the tag's NDEF message
	ndef_0, ndef_1, ... - each NDEF record: its text, else its URL, else its payload in hex
	ndef_count - the number of NDEF records

theDevice is a record of strings:
	device_name - the name of the device
	device_type - the kind of device
*)
on scan_received(theScan, theDevice)
	if scan_data of theScan is not "" then
		set theMessage to (scan_label of theScan) & ": " & (scan_data of theScan)
	else
		set theMessage to any_value of theScan
	end if
	display dialog theMessage with title (device_name of theDevice) buttons {"OK"} default button "OK" giving up after 3
end scan_received
)AS";

// System Events sends the keystrokes to whichever application is in front. It reads any_value, so
// a tag without scan data still types its TID, user data or text. Key code 36 is the Return key.
constexpr std::string_view postEnter = R"AS(-- Post scanned value and the Enter key to active application
on scan_received(theScan, theDevice)
	tell application "System Events"
		keystroke (any_value of theScan)
		key code 36
	end tell
end scan_received
)AS";

// Works like postEnter, but ends with key code 48, the Tab key, which usually moves on to the next
// field of a form.
constexpr std::string_view postTab = R"AS(-- Post scanned value and the Tab key to active application
on scan_received(theScan, theDevice)
	tell application "System Events"
		keystroke (any_value of theScan)
		key code 48
	end tell
end scan_received
)AS";

// The comma is joined to the value before typing, so 123 is sent as "123," in one keystroke
// command and no key code follows.
constexpr std::string_view postComma = R"AS(-- Post scanned value and a comma to active application
on scan_received(theScan, theDevice)
	tell application "System Events"
		keystroke (any_value of theScan) & ","
	end tell
end scan_received
)AS";

// The order matters: the browser is activated first because keystrokes go to the application in
// front, then Command-L selects the address field, and then the value and Return are sent. It
// reads scan_data, without the fallback that any_value gives.
constexpr std::string_view searchChrome = R"AS(-- Search the scanned value with the default search engine of Google Chrome
on scan_received(theScan, theDevice)
	tell application "Google Chrome" to activate
	tell application "System Events"
		-- Command-L puts the focus on the address field
		key code 37 using command down
		keystroke (scan_data of theScan)
		key code 36
	end tell
end scan_received
)AS";

// The same steps as searchChrome with another browser, so a change to the key sequence there
// probably belongs here too.
constexpr std::string_view searchSafari = R"AS(-- Search the scanned value with the default search engine of Safari
on scan_received(theScan, theDevice)
	tell application "Safari" to activate
	tell application "System Events"
		-- Command-L puts the focus on the address field
		key code 37 using command down
		keystroke (scan_data of theScan)
		key code 36
	end tell
end scan_received
)AS";

// Passes the search as a URL and not as keystrokes, so it does not depend on keyboard focus. A
// value of 4006 gives a query that ends in "/?q=4006".
constexpr std::string_view searchDuckDuckGo = R"AS(-- Search the scanned value with DuckDuckGo in Safari
on scan_received(theScan, theDevice)
	tell application "Safari"
		activate
		open location "https://duckduckgo.com" & "/?q=" & (scan_data of theScan)
	end tell
end scan_received
)AS";

// Checks for both the empty string and missing value before opening the URL. Otherwise a dialog
// names the device and the setting to look at; it has no time limit and stays until the user
// answers.
constexpr std::string_view openTagUrl = R"AS(-- Open the URL stored on the tag in Safari
on scan_received(theScan, theDevice)
	set theUrl to ndef_url of theScan
	if theUrl is not "" and theUrl is not missing value then
		tell application "Safari"
			activate
			open location theUrl
		end tell
	else
		display dialog "Tag URL is empty. Make sure that " & (device_name of theDevice) & " has 'Userdata Post' option set to NDEF" with title "Open Tag URL in Safari"
	end if
end scan_received
)AS";

constexpr std::string_view safariJavaScript = R"AS(-- Looks the scanned barcode up on www.barcodelookup.com, a barcode look-up web site, in Safari.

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
)AS";

// The date is computed as one number so that month and day keep their leading zeros: 2024 * 10000
// + 3 * 100 + 1 is 20240301, cut into "2024.03.01". That string names the sheet, so a new day
// starts a new workbook. The try block covers the case of no active workbook, where needsWorkbook
// stays true. The loop variable is a reference, hence "contents of" in the comparisons. The next
// row is found by searching column A upwards from its last cell; the header is rewritten in row 1,
// so the first scan lands in row 2.
constexpr std::string_view excelInventory = R"AS((*
Uses the active workbook, or creates a new one, and fills a table with the columns
"Timestamp", "Barcode/CSN/EPC", "Userdata/NDEF" and "Device Name": one row per scan.
*)

-- Today's date as year.month.day, e.g. 2024.03.01
on today_date_string()
	set theDate to current date
	set theNumber to (year of theDate) * 10000 + (month of theDate as integer) * 100 + (day of theDate)
	set theDigits to theNumber as text
	return (text 1 thru 4 of theDigits) & "." & (text 5 thru 6 of theDigits) & "." & (text 7 thru 8 of theDigits)
end today_date_string

on scan_received(theScan, theDevice)
	set sheetName to my today_date_string()
	set extraValue to ""
	repeat with theCandidate in {ndef_url of theScan, ndef_text of theScan, user_data of theScan}
		if contents of theCandidate is not "" and contents of theCandidate is not missing value then
			set extraValue to contents of theCandidate
			exit repeat
		end if
	end repeat
	tell application "Microsoft Excel"
		activate
		set needsWorkbook to true
		try
			if name of first sheet of active workbook is sheetName then set needsWorkbook to false
		end try
		if needsWorkbook then
			make new workbook
			set name of first sheet of active workbook to sheetName
		end if
		activate object first sheet of active workbook
		set value of range "A1:D1" of active sheet to {{"Timestamp", "Barcode/CSN/EPC", "Userdata/NDEF", "Device Name"}}
		set lastRow to first row index of (get end (last cell of column 1 of active sheet) direction toward the top)
		set nextRow to lastRow + 1
		set value of range ("A" & nextRow & ":D" & nextRow) of active sheet to {{timestamp of theScan, scan_data of theScan, extraValue, device_name of theDevice}}
		autofit columns of range "A:D" of active sheet
	end tell
end scan_received
)AS";

// A variant of postEnter that types just the first word: "ABC 123" is sent as ABC, followed by
// Return.
constexpr std::string_view postFirstWord = R"AS(-- Post the first word of the scanned value and the Enter key to active application
on scan_received(theScan, theDevice)
	tell application "System Events"
		keystroke (first word of (any_value of theScan))
		key code 36
	end tell
end scan_received
)AS";

// The flag is false for the four scripts that type into whatever application is in front, since
// they would otherwise type into this application while it is active. The others show a dialog or
// activate their own target. The order of the rows is the order callers see.
constexpr BuiltinScript scripts[] = {
    {"Scan Alert", true, scanAlert},
    {"Post scan + the Enter key", false, postEnter},
    {"Post scan + the Tab key", false, postTab},
    {"Post scan + the Comma", false, postComma},
    {"Search with Chrome (default search engine)", true, searchChrome},
    {"Search with Safari (default search engine)", true, searchSafari},
    {"Search with DuckDuckGo using Safari", true, searchDuckDuckGo},
    {"Open Tag URL in Safari", true, openTagUrl},
    {"Safari + JavaScript sample", true, safariJavaScript},
    {"Inventory with Excel sample", true, excelInventory},
    {"Post first word of scan + the Enter key", false, postFirstWord},
};

}  // namespace

// The span refers to a constant array with static lifetime, so callers may keep it. Its length
// follows the table, and a new row needs no change here.
std::span<const BuiltinScript> BuiltinScripts::all() { return scripts; }

}  // namespace platform
