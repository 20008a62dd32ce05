-- Post scanned value and the Tab key to active application
on scan_received(theScan, theDevice)
	tell application "System Events"
		keystroke (any_value of theScan)
		key code 48
	end tell
end scan_received
