-- Post scanned value and the Enter key to active application
on scan_received(theScan, theDevice)
	tell application "System Events"
		keystroke (any_value of theScan)
		key code 36
	end tell
end scan_received
