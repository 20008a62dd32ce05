-- Post scanned value and a comma to active application
on scan_received(theScan, theDevice)
	tell application "System Events"
		keystroke (any_value of theScan) & ","
	end tell
end scan_received
