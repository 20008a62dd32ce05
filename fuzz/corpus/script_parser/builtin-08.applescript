-- Open the URL stored on the tag in Safari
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
