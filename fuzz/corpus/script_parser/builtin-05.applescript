-- Search the scanned value with the default search engine of Google Chrome
on scan_received(theScan, theDevice)
	tell application "Google Chrome" to activate
	tell application "System Events"
		-- Command-L puts the focus on the address field
		key code 37 using command down
		keystroke (scan_data of theScan)
		key code 36
	end tell
end scan_received
