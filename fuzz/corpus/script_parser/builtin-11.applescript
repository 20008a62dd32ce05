-- Post the first word of the scanned value and the Enter key to active application
on scan_received(theScan, theDevice)
	tell application "System Events"
		keystroke (first word of (any_value of theScan))
		key code 36
	end tell
end scan_received
