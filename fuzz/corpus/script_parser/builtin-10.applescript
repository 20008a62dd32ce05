(*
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
