-- Search the scanned value with DuckDuckGo in Safari
on scan_received(theScan, theDevice)
	tell application "Safari"
		activate
		open location "https://duckduckgo.com" & "/?q=" & (scan_data of theScan)
	end tell
end scan_received
