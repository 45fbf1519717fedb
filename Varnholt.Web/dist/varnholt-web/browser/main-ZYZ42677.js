document.title = 'Duskhaven';
